// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { refuse_opening_drops, takes_drop } from "./drop_guard";

function element(html: string): Element {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  document.body.appendChild(holder);
  return holder.querySelector("[data-target]") ?? holder.firstElementChild!;
}

describe("takes_drop", () => {
  it.each([
    ["a text field", `<input type="text">`, true],
    ["a password field", `<input type="password">`, true],
    ["a file field", `<input type="file">`, true],
    ["a read-only file field still takes files", `<input type="file" readonly>`, true],
    ["a text area", `<textarea></textarea>`, true],
    ["a read-only text field", `<input type="text" readonly>`, false],
    ["a disabled text area", `<textarea disabled></textarea>`, false],
    ["a range slider", `<input type="range">`, false],
    ["a check box", `<input type="checkbox">`, false],
    ["a button", `<button>On</button>`, false],
    ["a strip's label", `<div><span data-target>Sine_A</span></div>`, false],
    ["an element inside a label of a field", `<label><span data-target>Name</span><input></label>`, false],
  ])("%s", (_name, html, taken) => {
    expect(takes_drop(element(html))).toBe(taken);
  });

  it("takes nothing that is no element", () => {
    expect(takes_drop(null)).toBe(false);
    expect(takes_drop(window)).toBe(false);
    expect(takes_drop(document)).toBe(false);
  });
});

describe("refuse_opening_drops", () => {
  it("cancels a drag over the page but leaves one over a text field to the field", () => {
    refuse_opening_drops(document);
    const outcome = (target: Element, type: string) => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const strip = element(`<div><button>On</button></div>`);
    const field = element(`<input type="text">`);
    for (const type of ["dragenter", "dragover", "drop"]) {
      expect(outcome(strip, type), type).toBe(true);
      expect(outcome(field, type), type).toBe(false);
    }
  });
});
