// Loads NodeSet2 files into a node-opcua address space (on top of the standard nodeset) and
// prints what it holds, as one JSON line on standard output: the namespace URIs, the number
// of nodes per namespace and the values of the nodes named on the command line.
// Usage: node load_nodeset.mjs FILE... [--value NAMESPACE_URI IDENTIFIER]...
// Exits 1 with the reason on standard error when a file does not load.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

console.log = console.info = console.warn = (...items) => console.error(...items);
const print = (text) => process.stdout.write(text + "\n");

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../../test-peers/package.json"));
const { AddressSpace } = require("node-opcua-address-space");
const { generateAddressSpace } = require("node-opcua-address-space/nodeJS");
const { nodesets } = require("node-opcua-nodesets");

const files = [];
const wanted = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i) {
    if (args[i] === "--value") {
        wanted.push([args[i + 1], args[i + 2]]);
        i += 2;
    } else {
        files.push(args[i]);
    }
}

const addressSpace = AddressSpace.create();
try {
    await generateAddressSpace(addressSpace, [nodesets.standard, ...files]);
} catch (e) {
    console.error("LOAD FAILED: " + (e && e.message));
    process.exit(1);
}
const namespaces = addressSpace.getNamespaceArray();
const counts = {};
for (const ns of namespaces.slice(1)) {
    let n = 0;
    for (const _ of ns.nodeIterator()) ++n;
    counts[ns.namespaceUri] = n;
}
const values = {};
for (const [uri, identifier] of wanted) {
    const index = addressSpace.getNamespaceIndex(uri);
    const node = addressSpace.findNode(`ns=${index};${identifier}`);
    const value = node && node.readValue ? node.readValue().value : null;
    const plain = value && ArrayBuffer.isView(value.value) ? Array.from(value.value) : value && value.value;
    values[`${uri};${identifier}`] = value ? { dataType: value.dataType, value: JSON.parse(JSON.stringify(plain)) } : null;
}
print(JSON.stringify({ namespaces: namespaces.map((n) => n.namespaceUri), counts, values }));
addressSpace.dispose();
process.exit(0);
