// The addresses of the maker's pages, asked of the core once per run.

import type { ServiceUrls } from "../bridge/protocol";
import { service_urls } from "../frame/backend_commands";

const EMPTY: ServiceUrls = { newsUrl: "", faqUrl: "", websiteUrl: "" };
let pending: Promise<ServiceUrls> | undefined;

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** Concurrent first callers share the one call; a failed call gives three empty addresses. */
export function get_service_urls(): Promise<ServiceUrls> {
  pending ??= service_urls().then(
    (urls) => ({
      newsUrl: text(urls?.newsUrl),
      faqUrl: text(urls?.faqUrl),
      websiteUrl: text(urls?.websiteUrl),
    }),
    () => EMPTY,
  );
  return pending;
}

/** The host name shown as a link's tooltip; empty when the address does not parse. */
export function host_of(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}
