// The page's layers, from the top: the root (main.tsx, AppShell.tsx and the state it
// builds), the flows in app/, the components, the stores, and model/ (pure rules and view
// models) at the bottom. Beside them: shell.ts and commands.ts, the door to the native side;
// storage.ts, the web storage; themes.ts and titlebar.ts, the window's chrome.
// Every import points down; `npm run layers` fails on the first one that does not.
const page = "^src/";
const root = "^src/(AppShell\\.tsx|shellState\\.ts)$";
const door = "^src/(shell|commands)\\.ts$";
const testHelpers = "^src/(testStorage\\.ts|model/testSite\\.ts)$";

module.exports = {
  forbidden: [
    {
      name: "root-only-from-main",
      comment: "Nothing imports the root but main.tsx (AppShell builds its state itself).",
      severity: "error",
      from: { pathNot: "^src/(main\\.tsx|AppShell\\.tsx)$" },
      to: { path: root },
    },
    {
      name: "flows-import-no-component",
      comment: "A flow calls commands and writes stores; it imports stores, model/, commands and shell only.",
      severity: "error",
      from: { path: "^src/app/" },
      to: { path: page, pathNot: [`^src/(app|stores|model)/`, door, testHelpers] },
    },
    {
      name: "components-below-the-flows",
      comment: "Components import model/ and stores/, never a flow's insides nor the root.",
      severity: "error",
      from: { path: "^src/components/" },
      to: { path: page, pathNot: ["^src/(components|stores|model)/", door, "^src/themes\\.ts$"] },
    },
    {
      name: "components-call-no-command",
      comment: "Components call back through their props; of commands.ts they see the types only.",
      severity: "error",
      from: { path: "^src/components/" },
      to: { path: "^src/commands\\.ts$", dependencyTypesNot: ["type-only"] },
    },
    {
      name: "stores-import-model",
      comment: "Stores keep state over model/'s rules; they see commands' types and texts and the web storage.",
      severity: "error",
      from: { path: "^src/stores/" },
      to: { path: page, pathNot: ["^src/(stores|model)/", "^src/(commands|storage)\\.ts$", testHelpers] },
    },
    {
      name: "model-is-pure",
      comment: "model/ imports nothing of the page but itself and the commands' types.",
      severity: "error",
      from: { path: "^src/model/" },
      to: { path: page, pathNot: ["^src/model/", "^src/commands\\.ts$"] },
    },
    {
      name: "model-sees-commands-types-only",
      comment: "A value from commands.ts would bring the native bridge into model/.",
      severity: "error",
      from: { path: "^src/model/" },
      to: { path: "^src/commands\\.ts$", dependencyTypesNot: ["type-only"] },
    },
    {
      name: "door-at-the-bottom",
      comment: "shell.ts imports nothing of the page; commands.ts only shell.ts.",
      severity: "error",
      from: { path: door },
      to: { path: page, pathNot: door },
    },
    {
      name: "chrome-over-the-door",
      comment: "The window's chrome and the web storage sit on the door only.",
      severity: "error",
      from: { path: "^src/(themes|titlebar|storage)\\.ts$" },
      to: { path: page, pathNot: [door, "^src/storage\\.ts$"] },
    },
    {
      name: "test-helpers-in-tests-only",
      comment: "The test helpers stub globals; the page itself never loads them.",
      severity: "error",
      from: { pathNot: "\\.test\\.tsx?$|^src/model/testSite\\.ts$" },
      to: { path: testHelpers },
    },
    {
      name: "no-circular",
      comment: "A cycle makes two modules one layer.",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "not-to-unresolvable",
      comment: "An import that names no file.",
      severity: "error",
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "^src/.*\\.css$" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: {
      exportsFields: ["exports"],
      conditionNames: ["import", "require", "node", "default", "types"],
      mainFields: ["module", "main", "types", "typings"],
    },
  },
};
