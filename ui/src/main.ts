import "./app.css";
import "virtual:theme-palettes.css";
import "./page.css";

import { mount } from "svelte";
import { init_transport } from "./bridge/transport";
import AppShell from "./frame/AppShell.svelte";
import "./desktop/register";
import "./ember/register";
import "./mcu/register";
import "./panels/register";
import "./surfaces/register";

// The core may send events from the start: the entry point for them must exist before anything else.
init_transport();

const target = document.getElementById("app");
if (target) mount(AppShell, { target });
