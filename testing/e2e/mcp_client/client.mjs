// Test-only driver of vn mcp through the reference MCP client library: it
// starts the server program given on the command line over stdio, runs the
// steps of a script file and prints one JSON array with the answer of each
// step on standard output.
//
//   node client.mjs script.json /path/to/vn mcp --slice acme/app
//
// A step is one of:
//   {"list": true}                      tools/list
//   {"ping": true}                      ping
//   {"tool": NAME, "args": {...}}       tools/call
//   {"control": OP, "body": {...}}      a request to the test server's control
//                                       endpoint (VN_TEST_CONTROL_URL)
// Text values of the form "${N.key.key}" are replaced, before a step runs, by
// that value of the structured answer of step N (counted from 0).
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [scriptPath, command, ...args] = process.argv.slice(2);
const steps = JSON.parse(readFileSync(scriptPath, "utf8"));
const answers = [];

function lookup(ref) {
  const [index, ...keys] = ref.split(".");
  let v = answers[Number(index)];
  v = v && (v.structuredContent ?? v);
  for (const k of keys) v = v?.[k];
  return v;
}

function substitute(value) {
  if (typeof value === "string") {
    const whole = value.match(/^\$\{([^}]+)\}$/);
    if (whole) return lookup(whole[1]);
    return value.replace(/\$\{([^}]+)\}/g, (_, ref) => String(lookup(ref)));
  }
  if (Array.isArray(value)) return value.map(substitute);
  if (value && typeof value === "object") {
    return Object.fromEntries(
      Object.entries(value).map(([k, v]) => [k, substitute(v)]));
  }
  return value;
}

const transport = new StdioClientTransport({
  command,
  args,
  env: { ...process.env },
  stderr: "inherit",
});
const client = new Client({ name: "vn-e2e", version: "1.0.0" });
await client.connect(transport);
answers.push({ serverVersion: client.getServerVersion(),
               instructions: client.getInstructions() });

for (const raw of steps) {
  const step = substitute(raw);
  try {
    if (step.list) {
      answers.push(await client.listTools());
    } else if (step.ping) {
      answers.push(await client.ping());
    } else if (step.tool) {
      answers.push(await client.callTool({ name: step.tool,
                                           arguments: step.args ?? {} }));
    } else if (step.control) {
      const resp = await fetch(`${process.env.VN_TEST_CONTROL_URL}/${step.control}`,
                               { method: "POST",
                                 body: JSON.stringify(step.body ?? {}) });
      answers.push({ status: resp.status, body: await resp.json() });
    } else {
      answers.push({ clientError: `unknown step ${JSON.stringify(step)}` });
    }
  } catch (e) {
    answers.push({ clientError: String(e?.message ?? e) });
  }
}
await client.close();
process.stdout.write(JSON.stringify(answers) + "\n");
