import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";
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

export default defineConfig({
  plugins: [tailwindcss(), svelte(), theme_palettes()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: false,
  },
  server: { host: "127.0.0.1" },
});
