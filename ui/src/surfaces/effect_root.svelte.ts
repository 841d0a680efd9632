// For tests: builds a runes object inside an effect root of the same module graph as the object's
// own module (tests that reload their modules get a fresh runtime with them).

export function in_effect_root<T>(make: () => T): [T, () => void] {
  let made: T | undefined;
  const stop = $effect.root(() => {
    made = make();
  });
  return [made as T, stop];
}
