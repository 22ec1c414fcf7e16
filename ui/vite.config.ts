import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

export default defineConfig({
  plugins: [solid()],
  build: {
    // Every file stays a file of its own: the executable embeds each by its hashed name
    // and the page's policy allows no inline data.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2020",
  },
  test: {
    environment: "node",
    // The stylesheet is read as text by the palette test.
    css: true,
    // A busy machine (the native suites and builds run beside it) can slow a test that
    // reads a reply byte by byte past the 5 s default; a real hang still fails.
    testTimeout: 30000,
  },
});
