// Whether the news viewer is open and whether the news page can be reached.

import { probe_url } from "../frame/backend_commands";
import { get_service_urls } from "./service_urls";

class NewsState {
  open = $state(false);
  remoteOk = $state(false);
  checked = $state(false);
  url = $state("");
}

export const NewsStore = new NewsState();

export const open_news = () => void (NewsStore.open = true);
export const close_news = () => void (NewsStore.open = false);

/** Never fails: an address that is missing or does not answer reads as unreachable. */
export async function probe_news(): Promise<void> {
  try {
    const { newsUrl } = await get_service_urls();
    NewsStore.url = newsUrl;
    NewsStore.remoteOk = newsUrl !== "" && (await probe_url(newsUrl)) === true;
  } catch {
    NewsStore.remoteOk = false;
  }
  NewsStore.checked = true;
}
