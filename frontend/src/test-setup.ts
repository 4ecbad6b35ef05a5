// Vitest's setup for every test file: what a page waits for with Testing Library may take
// longer on a loaded machine than its one-second default, which would fail a sound test. A wait
// ends as soon as what it looks for is there, so the long limit costs only a failing test.
import { configure } from "@testing-library/react";
import { afterAll, beforeAll } from "vitest";
import { loadDeferredKit } from "./shared/components/deferred-kit";
import { loadsSettled } from "./shared/on-demand";

configure({ asyncUtilTimeout: 30000 });

// A page has the kit's menus, tabs and alerts by the time a user reaches them; a test draws them
// as such. The test of their late arrival (deferred-kit.test.tsx) takes a fresh copy of the module.
beforeAll(() => loadDeferredKit().then(() => undefined));

// A pane asked for during a test may still be loading when the file ends (the tree waits for a
// painted frame before its import): its module is evaluated before the page goes.
afterAll(() => loadsSettled());
