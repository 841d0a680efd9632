// What the page needs only behind the splash, loaded as its own chunk once the window is asked
// for: the feature modules, which register their start-up steps, drawers and content in the
// frame, and the shell that shows them.

import "./desktop/register";
import "./ember/register";
import "./mcu/register";
import "./panels/register";
import "./surfaces/register";

export { default as MainFrame } from "./frame/MainFrame.svelte";
