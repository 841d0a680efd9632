// Test data: the fader list the scripted DHD core serves (tests/peers/dhd/core.js), with the
// entries that are no fader (a key that is no number, a value that is no object).

export const FADERS = {
  0: {
    label: "Mic 1",
    _defaultlabel: "Fader 1",
    fader: -6,
    on: true,
    pfl1: false,
    pfl2: false,
    solo: false,
    meter: { _input: [-20, -21], _afl: [-30, -31] },
  },
  4: { fader: -12.5 },
  1: { label: "", _defaultlabel: "Line 2", fader: 0, on: false, pfl1: true },
  _info: { count: 3 },
  x: 7,
  "2": null,
};
