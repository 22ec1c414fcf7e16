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
  },
});
