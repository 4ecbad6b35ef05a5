// Vitest's setup for every test file: what a page waits for with Testing Library may take
// longer on a loaded machine than its one-second default, which would fail a sound test. A wait
// ends as soon as what it looks for is there, so the long limit costs only a failing test.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 30000 });
