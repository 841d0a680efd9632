import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";
import { START_COLOURS_DOCUMENT, start_colours } from "./src/frame/start_colours.ts";
import { theme_css } from "./src/frame/theme_css.ts";

// The seventeen theme palettes are generated from their data at build time.
function theme_palettes(): Plugin {
  const id = "virtual:theme-palettes.css";
  return {
    name: "tavilorne-theme-palettes",
    resolveId: (source) => (source === id ? id : undefined),
    load: (source) => (source === id ? theme_css() : undefined),
  };
}

// The splash colour of every theme and mode, for the core to paint the window in before the page.
function start_colour_table(): Plugin {
  return {
    name: "tavilorne-start-colours",
    generateBundle() {
      this.emitFile({
        type: "asset",
        fileName: START_COLOURS_DOCUMENT,
        source: JSON.stringify(start_colours()),
      });
    },
  };
}

export default defineConfig({
  plugins: [tailwindcss(), svelte(), theme_palettes(), start_colour_table()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: false,
  },
  server: { host: "127.0.0.1" },
});
