// An independent client for the simulation tests: node-opcua browses the whole address space
// of a server from the Root folder (forward hierarchical references), reads the Value of every
// variable it finds, and prints one JSON line: {"nodes":..,"variables":..,"namespaces":[..],
// "failures":[..]}. Usage: node browse_all.mjs TEST_PEERS_DIR ENDPOINT_URL
import { createRequire } from "node:module";
import path from "node:path";

console.log = console.info = console.warn = (...items) => console.error(...items);
const print = (text) => process.stdout.write(text + "\n");

const [peersDir, endpointUrl] = process.argv.slice(2);
const require = createRequire(path.join(peersDir, "package.json"));
const { OPCUAClient, AttributeIds, BrowseDirection, NodeClass, StatusCodes } = require("node-opcua");

const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 2 } });
await client.connect(endpointUrl);
const session = await client.createSession();

const seen = new Set(["ns=0;i=84"]);
const variables = [];
const failures = [];
let frontier = ["ns=0;i=84"];
while (frontier.length > 0) {
    const next = [];
    for (let i = 0; i < frontier.length; i += 100) {
        const batch = frontier.slice(i, i + 100).map((nodeId) => ({
            nodeId, browseDirection: BrowseDirection.Forward, referenceTypeId: "i=33", includeSubtypes: true,
            nodeClassMask: 0, resultMask: 63,
        }));
        let results = await session.browse(batch);
        for (let k = 0; k < results.length; ++k) {
            let result = results[k];
            const references = [...(result.references ?? [])];
            while (result.continuationPoint && result.continuationPoint.length > 0) {
                [result] = await session.browseNext([result.continuationPoint], false);
                references.push(...(result.references ?? []));
            }
            if (result.statusCode !== StatusCodes.Good) failures.push(`browse ${batch[k].nodeId}: ${result.statusCode.name}`);
            for (const reference of references) {
                const id = reference.nodeId.toString();
                if (seen.has(id)) continue;
                seen.add(id);
                next.push(id);
                if (reference.nodeClass === NodeClass.Variable) variables.push(id);
            }
        }
    }
    frontier = next;
}

for (let i = 0; i < variables.length; i += 200) {
    const batch = variables.slice(i, i + 200).map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }));
    const values = await session.read(batch);
    values.forEach((value, k) => {
        if (value.statusCode.isNotGood()) failures.push(`read ${batch[k].nodeId}: ${value.statusCode.name}`);
    });
}

const namespaces = [...new Set([...seen].map((id) => id.match(/^ns=(\d+);/)?.[1] ?? "0"))].map(Number).sort((a, b) => a - b);
print(JSON.stringify({ nodes: seen.size, variables: variables.length, namespaces, failures }));
await session.close();
await client.disconnect();
