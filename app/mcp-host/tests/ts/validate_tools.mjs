// Reads a tools/list "tools" array the way the official MCP TypeScript SDK client does: the
// list through the SDK's own result schema, every input and output schema compiled with the
// SDK's JSON Schema validator. Checks that each tool's example arguments satisfy its input
// schema, that its output examples and a tool error object satisfy its output schema, and
// that arguments outside the schema are refused.
//
//   node validate_tools.mjs NODE_MODULES TOOLS_JSON
//
// Prints "OK" and exits 0, or prints each failure and exits 1.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, file] = process.argv.slice(2);
const sdk = (path) => import(pathToFileURL(join(modules, '@modelcontextprotocol/sdk/dist/esm', path)).href);
const { AjvJsonSchemaValidator } = await sdk('validation/ajv-provider.js');
const { ListToolsResultSchema } = await sdk('types.js');

const failures = [];
const tools = JSON.parse(readFileSync(file, 'utf8'));
ListToolsResultSchema.parse({ tools });
const validator = new AjvJsonSchemaValidator();
for (const tool of tools) {
  const input = validator.getValidator(tool.inputSchema);
  const output = validator.getValidator(tool.outputSchema);
  for (const example of tool.inputSchema.examples ?? []) {
    if (!input(example).valid) failures.push(`${tool.name}: example arguments refused`);
  }
  if (input({ ...tool.inputSchema.examples[0], unexpected: 1 }).valid) {
    failures.push(`${tool.name}: an undeclared argument passes`);
  }
  for (const example of tool.outputSchema.examples ?? []) {
    if (!output(example).valid) failures.push(`${tool.name}: output example refused`);
  }
  const error = { category: 'opcua', message: 'BadNodeIdUnknown (0x80340000)', operation: tool.name,
                  statusCode: 2150891520, statusName: 'BadNodeIdUnknown', statusHex: '0x80340000' };
  if (!output({ error }).valid) failures.push(`${tool.name}: error result refused`);
}
console.log(failures.length === 0 ? 'OK' : failures.join('\n'));
process.exit(failures.length === 0 ? 0 : 1);
