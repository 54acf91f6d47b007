// Lint of the web UI: typescript-eslint, the React hooks rules, no import cycles and none between
// the live state and the preferences. `npm run lint` fails on any warning.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import importX, { createNodeResolver } from "eslint-plugin-import-x";
import globals from "globals";

export default tseslint.config(
  { ignores: ["dist/", "packaged-ui-dist/", "node_modules/", "test-results/", "public/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks, "import-x": importX },
    settings: {
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/extensions": [".ts", ".tsx", ".js", ".mjs"],
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] })],
    },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      // A dynamic import counts too: the registry's lazy tools must not import the registry back.
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      // The live state and the preferences meet only in src/shared/participants, so neither store
      // can grow a cycle through the other.
      "import-x/no-restricted-paths": [
        "error",
        {
          zones: [
            {
              target: "./src/live",
              from: "./src/prefs",
              message: "src/live reaches the preferences through src/shared/participants",
            },
            {
              target: "./src/prefs",
              from: "./src/live",
              message: "src/prefs reaches the live state through src/shared/participants",
            },
          ],
        },
      ],
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
);
