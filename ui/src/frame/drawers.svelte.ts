// Open flags of the drawers that the top bar's menu opens.

class DrawerFlag {
  open = $state(false);
}

export const DrawerState = {
  about: new DrawerFlag(),
  manual: new DrawerFlag(),
  feedback: new DrawerFlag(),
  configuration: new DrawerFlag(),
} as const;

export const open_about = () => void (DrawerState.about.open = true);
export const close_about = () => void (DrawerState.about.open = false);
export const open_manual = () => void (DrawerState.manual.open = true);
export const close_manual = () => void (DrawerState.manual.open = false);
export const open_feedback = () => void (DrawerState.feedback.open = true);
export const close_feedback = () => void (DrawerState.feedback.open = false);
export const open_configuration = () => void (DrawerState.configuration.open = true);
export const close_configuration = () => void (DrawerState.configuration.open = false);
