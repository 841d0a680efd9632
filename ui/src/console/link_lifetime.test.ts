import { describe, expect, it } from "vitest";
import { LinkLifetime } from "./link_lifetime";

describe("LinkLifetime", () => {
  it("ignores nothing before the first start and after a start", () => {
    const link = new LinkLifetime();
    expect(link.ignoring).toBe(false);
    link.start();
    expect(link.ignoring).toBe(false);
  });

  it.each([
    ["a later start", (link: LinkLifetime) => void link.start(), false],
    ["a stop", (link: LinkLifetime) => link.stop(), true],
    ["a stop and a new start", (link: LinkLifetime) => (link.stop(), void link.start()), false],
  ])("after %s an earlier attempt is stale", (_name, then, ignoring) => {
    const link = new LinkLifetime();
    const attempt = link.start();
    expect(link.is_current(attempt)).toBe(true);
    then(link);
    expect(link.is_current(attempt)).toBe(false);
    expect(link.ignoring).toBe(ignoring);
  });
});
