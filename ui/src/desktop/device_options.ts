// The choices of the Configuration drawer's Audio tab, as pure functions of the device list, the
// stored choice and what the running mixer reports.

import { BUFFER_FRAME_SIZES } from "../frame/desktop_outputs.svelte";
import { translate } from "../frame/i18n/language.svelte";
import { block_ms, is_record, rate_khz } from "./desktop_rules";

/** One entry of `desktop_output_devices`. */
export interface OutputDeviceInfo {
  name: string;
  rate: number;
  channels: number;
  isDefault: boolean;
}

export interface DeviceOption {
  value: string;
  text: string;
  disabled: boolean;
}

/** The entries of a device list that carry a name; anything else is left out. */
export function read_devices(value: unknown): OutputDeviceInfo[] {
  if (!Array.isArray(value)) return [];
  return value.filter(is_record).flatMap((v) =>
    typeof v.name === "string"
      ? [
          {
            name: v.name,
            rate: typeof v.rate === "number" && Number.isFinite(v.rate) && v.rate > 0 ? v.rate : 0,
            channels: typeof v.channels === "number" && Number.isFinite(v.channels) ? v.channels : 0,
            isDefault: v.isDefault === true,
          },
        ]
      : [],
  );
}

export function default_device_name(devices: readonly OutputDeviceInfo[]): string {
  return devices.find((device) => device.isDefault)?.name ?? "";
}

/** The PGM device in use: what the running mixer plays on, else the stored choice or the default. */
export function current_pgm_name(
  running: { connected: boolean; output: { name: string } } | undefined,
  stored_pgm: string,
  devices: readonly OutputDeviceInfo[],
): string {
  if (running?.connected) return running.output.name;
  return stored_pgm !== "" ? stored_pgm : default_device_name(devices);
}

function device_text(device: OutputDeviceInfo): string {
  return device.rate !== 0 ? `${device.name} · ${rate_khz(device.rate)}` : device.name;
}

/** A stored device that the list does not hold stays choosable, marked once the list has loaded. */
function absent_option(stored: string, devices: readonly OutputDeviceInfo[], loaded: boolean) {
  if (stored === "" || devices.some((device) => device.name === stored)) return [];
  const text = loaded ? `${stored} — ${translate("config.notConnected")}` : stored;
  return [{ value: stored, text, disabled: false }];
}

export function pgm_options(
  devices: readonly OutputDeviceInfo[],
  stored_pgm: string,
  loaded: boolean,
): DeviceOption[] {
  const fallback = default_device_name(devices);
  const first = translate("config.systemDefault") + (fallback !== "" ? ` — ${fallback}` : "");
  return [
    { value: "", text: first, disabled: false },
    ...devices.map((device) => ({ value: device.name, text: device_text(device), disabled: false })),
    ...absent_option(stored_pgm, devices, loaded),
  ];
}

/** The device that plays PGM cannot also be chosen for PFL. */
export function pfl_options(
  devices: readonly OutputDeviceInfo[],
  stored_pfl: string,
  pgm_name: string,
  loaded: boolean,
): DeviceOption[] {
  return [
    { value: "", text: translate("config.pflNone"), disabled: false },
    ...devices.map((device) =>
      device.name === pgm_name
        ? { value: device.name, text: `${device_text(device)} · PGM`, disabled: true }
        : { value: device.name, text: device_text(device), disabled: false },
    ),
    ...absent_option(stored_pfl, devices, loaded),
  ];
}

export function block_options(): { value: number; text: string }[] {
  return BUFFER_FRAME_SIZES.map((frames) => ({
    value: frames,
    text: frames === 0 ? translate("config.bufferAuto") : `${frames} frames · ${block_ms(frames, 48000)}`,
  }));
}
