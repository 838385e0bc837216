// The page's linter: the recommended JavaScript and TypeScript rules and the
// rules of hooks. scripts/lint.sh runs it; a warning fails there too.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["dist/", "node_modules/", "e2e/", "tools/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      // Off: the page keys its effects on purpose (a notice's serial, a
      // voice's or clip's id, a store) rather than on every value they read,
      // which this rule reports every time.
      "react-hooks/exhaustive-deps": "off",
      // A leading underscore marks a value left unused on purpose.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_" },
      ],
    },
  },
);
