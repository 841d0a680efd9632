import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, type FakeCore } from "../test_support/fake_core";

async function fresh() {
  vi.resetModules();
  const core: FakeCore = (await import("../test_support/fake_core")).install_fake_core();
  core.answer("service_urls", () => ({ newsUrl: "", faqUrl: "https://faq.example/f.html", websiteUrl: "" }));
  core.answer("probe_url", () => true);
  const forms = await import("./feedback_form.svelte");
  const language = await import("../frame/i18n/language.svelte");
  return { core, forms, language };
}

/** A stand-in for the page's editor: its HTML and the text a reader sees. */
function editor(html: string, text: string) {
  const area = { html, text };
  return {
    area,
    access: {
      html: () => area.html,
      text: () => area.text,
      clear: () => Object.assign(area, { html: "", text: "" }),
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("feedback form validation", () => {
  it.each([
    ["everything filled in", "Ana", "ana@radio.example", "Fader 3 sticks", null],
    ["no name", "  ", "ana@radio.example", "text", "invalid"],
    ["no address", "Ana", "", "text", "invalid"],
    ["only blanks in the message", "Ana", "ana@radio.example", "  \n ", "invalid"],
    ["an address without a dot after the at sign", "Ana", "a@b", "text", "invalidEmail"],
    ["an address with a blank inside", "Ana", "ana @radio.example", "text", "invalidEmail"],
    ["two at signs", "Ana", "a@b@c.d", "text", "invalidEmail"],
    ["nothing before the at sign", "Ana", "@radio.example", "text", "invalidEmail"],
    ["blanks around a valid address", "Ana", "  a@b.c  ", "text", null],
  ])("%s", async (_name, name, email, text, warning) => {
    const { forms } = await fresh();
    expect(forms.validate(name, email, text)).toBe(warning);
  });

  it.each([
    ["Ana", "", "Ana"],
    ["  Ana ", " Radio X ", "Ana, Radio X"],
    ["Ana", "   ", "Ana"],
  ])("display name of %j and %j is %j", async (name, company, shown) => {
    const { forms } = await fresh();
    expect(forms.display_name(name, company)).toBe(shown);
  });
});

describe("feedback form", () => {
  async function filled() {
    const m = await fresh();
    const form = new m.forms.FeedbackFormState(1700000000000);
    const ed = editor("<p>Fader <b>3</b> sticks</p>", "Fader 3 sticks");
    form.editor = ed.access;
    Object.assign(form, { name: " Ana ", company: "Radio X", email: " ana@radio.example ", subject: "bug" });
    return { ...m, form, ed };
  }

  it("sends the payload once, in the interface language, and empties itself three seconds later", async () => {
    const { core, form, ed, language } = await filled();
    language.set_language("de");
    core.answer("send_feedback", () => null);
    const release = core.hold("send_feedback");
    const first = form.send();
    await flush();
    await form.send();
    expect(form.status).toBe("sending");
    release();
    await first;
    const sends = core.calls.filter((c) => c.cmd === "send_feedback");
    expect(sends).toEqual([
      {
        cmd: "send_feedback",
        args: {
          payload: {
            displayName: "Ana, Radio X",
            fromEmail: "ana@radio.example",
            subject: "Tavilorne Surface: Fehler melden",
            htmlBody: "<p>Fader <b>3</b> sticks</p>",
            attachments: [],
          },
        },
      },
    ]);
    expect(form.status).toBe("sent");
    vi.advanceTimersByTime(2999);
    expect(form.name).toBe(" Ana ");
    vi.advanceTimersByTime(1);
    expect([form.name, form.company, form.email, form.subject, form.status, ed.area.html]).toEqual([
      "",
      "",
      "",
      "general",
      "idle",
      "",
    ]);
  });

  it("keeps what the user types after a sent message, and never clears a form that has gone", async () => {
    const { core, form } = await filled();
    core.answer("send_feedback", () => null);
    await form.send();
    form.name = "Ana Again";
    form.edited("name");
    vi.advanceTimersByTime(5000);
    expect(form.name).toBe("Ana Again");

    await form.send();
    form.dispose();
    vi.advanceTimersByTime(5000);
    expect(form.name).toBe("Ana Again");
  });

  it("shows the core's refusal after the error label, and warnings give way to the edits that answer them", async () => {
    const { core, form } = await filled();
    core.answer("send_feedback", () => {
      throw "Invalid e-mail address: 'ana@radio.example'";
    });
    await form.send();
    expect([form.status, form.error]).toEqual(["error", "Invalid e-mail address: 'ana@radio.example'"]);

    form.email = "a@b";
    await form.send();
    expect(form.status).toBe("invalidEmail");
    form.edited("message");
    expect(form.status).toBe("invalidEmail");
    form.edited("email");
    expect(form.status).toBe("idle");

    form.name = "";
    await form.send();
    expect(form.status).toBe("invalid");
    form.edited("company");
    expect(form.status).toBe("invalid");
    form.edited("message");
    expect(form.status).toBe("idle");
    expect(core.calls.filter((c) => c.cmd === "send_feedback")).toHaveLength(1);
  });

  it("probes the FAQ once and frames it past any cache", async () => {
    const { core, form } = await filled();
    await form.probe_faq();
    expect([form.faqChecked, form.faqReachable]).toEqual([true, true]);
    expect(form.faq_src).toBe("https://faq.example/f.html?t=1700000000000");
    expect(core.calls.filter((c) => c.cmd === "probe_url").map((c) => c.args)).toEqual([
      { url: "https://faq.example/f.html" },
    ]);
    core.answer("probe_url", () => {
      throw "bridge closed";
    });
    await form.probe_faq();
    expect([form.faqChecked, form.faqReachable]).toEqual([true, false]);
  });
});
