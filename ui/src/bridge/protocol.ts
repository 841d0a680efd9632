// The page <-> core protocol: every command with its argument object and result, and every event.
// Both transports (the native message handler and the test bridge socket) carry exactly these.

/** The record that `check_update` answers with, keys in the core's order. */
export interface UpdateStatus {
  available: boolean;
  current: string;
  latest: string;
  url: string;
  sha256: string;
}

export interface FeedbackAttachment {
  name: string;
  mime: string;
  /** byte values 0 to 255 */
  data: number[];
}

export interface FeedbackPayload {
  displayName: string;
  fromEmail: string;
  subject: string;
  htmlBody: string;
  attachments: FeedbackAttachment[];
}

/** Addresses of the maker's pages, from the site configuration. */
export interface ServiceUrls {
  newsUrl: string;
  faqUrl: string;
  websiteUrl: string;
}

/** One output-capable audio device; its fields belong to the desktop mixer. */
export type OutputDevice = Record<string, unknown>;

/** The whole content of settings.json: a free-form JSON object owned by the page. */
export type SettingsObject = Record<string, unknown>;

export interface DesktopOutputArgs {
  coreId: string;
  pgm: string;
  pfl: string;
  pgmOnPfl: boolean;
  bufferFrames: number;
}

type NoArgs = Record<string, never>;

/** Command name -> [argument object, result]. */
export interface CommandTable {
  app_version: [NoArgs, string];
  machine_serial: [NoArgs, string];
  open_url: [{ url: string }, null];
  probe_url: [{ url: string }, boolean];
  service_urls: [NoArgs, ServiceUrls];
  send_feedback: [{ payload: FeedbackPayload }, null];
  check_update: [NoArgs, UpdateStatus];
  run_update: [{ url: string; sha256: string }, null];
  load_settings: [NoArgs, unknown];
  save_settings: [{ settings: SettingsObject }, null];
  show_main_window: [NoArgs, null];
  desktop_connect: [DesktopOutputArgs, null];
  desktop_set_outputs: [DesktopOutputArgs, null];
  desktop_output_devices: [NoArgs, OutputDevice[]];
  desktop_disconnect: [{ coreId: string }, null];
  desktop_send: [{ coreId: string; text: string }, null];
  dhd_connect: [{ coreId: string; addr: string }, null];
  dhd_disconnect: [{ coreId: string }, null];
  dhd_send: [{ coreId: string; text: string }, null];
  dhd_token_load: [{ coreId: string }, string];
  dhd_token_store: [{ coreId: string; token: string }, null];
  ember_connect: [{ coreId: string; addr: string }, null];
  ember_disconnect: [{ coreId: string }, null];
  ember_send: [{ coreId: string; text: string }, null];
  mcu_connect: [{ coreId: string; addr: string; name: string }, null];
  mcu_disconnect: [{ coreId: string }, null];
  mcu_send: [{ coreId: string; bytes: number[] }, null];
  /** Answers at once and does nothing; the page never calls it. */
  mcu_status: [NoArgs, null];
}

export type CommandName = keyof CommandTable;
export type CommandArgs<K extends CommandName> = CommandTable[K][0];
export type CommandResult<K extends CommandName> = CommandTable[K][1];

export const EVENT_NAMES = ["dhd:event", "ember:event", "desktop:event", "mcu:event"] as const;
export type EventName = (typeof EVENT_NAMES)[number];

/** What a listener receives: the payload is the compact JSON text of one object. */
export interface CoreEvent {
  event: EventName;
  payload: string;
}

/** Every event payload carries at least these two keys. */
export interface EventPayload {
  type: string;
  coreId: string;
  [key: string]: unknown;
}

// Test bridge socket frames.
export interface BridgeRequest {
  id: number;
  cmd: CommandName;
  args: object;
}

export type BridgeReply = { id: number; ok: unknown } | { id: number; err: string };
/** Core events in the order emitted, each as [event name, payload]; both transports hand them over so. */
export type EventBatch = [string, string][];
export interface BridgeEventFrame {
  events: EventBatch;
}
