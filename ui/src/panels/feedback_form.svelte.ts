// The feedback form's state: fields, validation, sending, the delayed clear after a sent message
// and the FAQ probe. The editor's content lives in the page; the form reaches it through `editor`.

import type { FeedbackPayload } from "../bridge/protocol";
import { probe_url, send_feedback } from "../frame/backend_commands";
import { translate } from "../frame/i18n/language.svelte";
import { get_service_urls } from "./service_urls";

export type FeedbackStatus = "idle" | "invalid" | "invalidEmail" | "sending" | "sent" | "error";

export const SUBJECTS = [
  { key: "general", label: "feedback.subj.general" },
  { key: "bug", label: "feedback.subj.bug" },
  { key: "feature", label: "feedback.subj.feature" },
  { key: "question", label: "feedback.subj.question" },
  { key: "other", label: "feedback.subj.other" },
] as const;

export type SubjectKey = (typeof SUBJECTS)[number]["key"];

export const SUBJECT_PREFIX = "Tavilorne Surface: ";
export const CLEAR_AFTER_SENT_MS = 3000;

/** One or more characters other than blanks and "@", "@", such characters, ".", such characters. */
const MAILBOX = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Which warning a send shows, or none when the form may go out. Inputs are untrimmed. */
export function validate(name: string, email: string, text: string): "invalid" | "invalidEmail" | null {
  if (name.trim() === "" || email.trim() === "" || text.trim() === "") return "invalid";
  if (!MAILBOX.test(email.trim())) return "invalidEmail";
  return null;
}

export function display_name(name: string, company: string): string {
  return [name.trim(), company.trim()].filter((part) => part !== "").join(", ");
}

export function subject_text(key: SubjectKey): string {
  const subject = SUBJECTS.find((entry) => entry.key === key) ?? SUBJECTS[0];
  return SUBJECT_PREFIX + translate(subject.label);
}

/** The error text of a rejected command: its message when it is an Error, else the text itself. */
export function error_text(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  return String(err);
}

export interface EditorAccess {
  html(): string;
  /** The visible text, as the user sees it. */
  text(): string;
  clear(): void;
}

export class FeedbackFormState {
  name = $state("");
  company = $state("");
  email = $state("");
  subject = $state<SubjectKey>("general");
  status = $state<FeedbackStatus>("idle");
  error = $state("");
  faqReachable = $state(false);
  faqChecked = $state(false);
  faqUrl = $state("");
  readonly createdAt: number;
  editor: EditorAccess | null = null;

  #clear_timer: ReturnType<typeof setTimeout> | undefined;
  #disposed = false;

  constructor(now = Date.now()) {
    this.createdAt = now;
  }

  /** Asked once per form; a failed probe counts as not reachable. */
  async probe_faq(): Promise<void> {
    try {
      const { faqUrl } = await get_service_urls();
      this.faqUrl = faqUrl;
      this.faqReachable = faqUrl !== "" && (await probe_url(faqUrl)) === true;
    } catch {
      this.faqReachable = false;
    }
    this.faqChecked = true;
  }

  /** The framed FAQ address, never served from a cache. */
  get faq_src(): string {
    return `${this.faqUrl}${this.faqUrl.includes("?") ? "&" : "?"}t=${this.createdAt}`;
  }

  async send(): Promise<void> {
    if (this.status === "sending") return;
    const warning = validate(this.name, this.email, this.editor?.text() ?? "");
    if (warning) {
      this.status = warning;
      return;
    }
    this.#cancel_clear();
    this.status = "sending";
    this.error = "";
    const payload: FeedbackPayload = {
      displayName: display_name(this.name, this.company),
      fromEmail: this.email.trim(),
      subject: subject_text(this.subject),
      htmlBody: this.editor?.html() ?? "",
      attachments: [],
    };
    try {
      await send_feedback(payload);
    } catch (err) {
      this.status = "error";
      this.error = error_text(err);
      return;
    }
    this.status = "sent";
    if (!this.#disposed) this.#clear_timer = setTimeout(() => this.clear(), CLEAR_AFTER_SENT_MS);
  }

  clear(): void {
    this.#cancel_clear();
    this.name = "";
    this.company = "";
    this.email = "";
    this.subject = "general";
    this.editor?.clear();
    this.status = "idle";
    this.error = "";
  }

  /**
   * Every edit: what the user types after a sent message is kept (the pending clear is dropped),
   * and a warning the edit answers goes away.
   */
  edited(field: "name" | "company" | "email" | "subject" | "message"): void {
    this.#cancel_clear();
    const answers =
      (field === "email" && (this.status === "invalid" || this.status === "invalidEmail")) ||
      (field === "message" && this.status === "invalid");
    if (answers) this.status = "idle";
  }

  /** The form goes away: nothing may clear it later. */
  dispose(): void {
    this.#disposed = true;
    this.#cancel_clear();
  }

  #cancel_clear(): void {
    clearTimeout(this.#clear_timer);
    this.#clear_timer = undefined;
  }
}
