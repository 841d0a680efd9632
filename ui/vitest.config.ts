import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [svelte()],
  resolve: { conditions: ["browser"] },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    // A bound, not a speed target: the first test of a file also loads its modules, which takes
    // far longer than the default 5 s on a machine that is busy with builds.
    testTimeout: 30_000,
  },
});
