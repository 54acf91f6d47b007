import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const here = __dirname;

// Multi-page build with a relative base, so the same output works from the packaged scheme
// and from the API server's folder.
export default defineConfig({
  base: "./",
  plugins: [react()],
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2020",
    rollupOptions: {
      input: {
        index: resolve(here, "index.html"),
        presenter: resolve(here, "presenter.html"),
        coordinator: resolve(here, "coordinator.html"),
        docs: resolve(here, "docs.html"),
      },
    },
  },
});
