// How About shows the machine serial: groups of four from the left, joined by hyphens.

export function group_serial(serial: string): string {
  const chars = Array.from(serial);
  const groups: string[] = [];
  for (let at = 0; at < chars.length; at += 4) groups.push(chars.slice(at, at + 4).join(""));
  return groups.join("-");
}
