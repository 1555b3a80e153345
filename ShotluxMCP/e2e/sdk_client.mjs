// Drives shotlux-mcp with the official TypeScript SDK's Client over its
// StdioClientTransport, step by step, and prints what the client got as one
// JSON document, for the Python tests to judge.
//   node sdk_client.mjs SERVER PLAN_JSON     (the server's environment is this one's)
// A plan is a list of steps:
//   {"op":"listTools"}                     -> {tools, schemaErrors}
//   {"op":"call","name":N,"arguments":A}   -> {result} or {error:{code,message}}
//   {"op":"callAborted","name":N,"arguments":A,"afterMs":T}  -> {aborted:true, ms} or what came
//   {"op":"ping"}                          -> {result} and its time
// Besides the steps: the negotiated protocol version and the server's info.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import Ajv from "ajv";

const [server, planText] = process.argv.slice(2);
const plan = JSON.parse(planText);

function described(error) {
  if (error instanceof McpError) return { error: { code: error.code, message: error.message } };
  return { error: { code: null, message: String(error && error.message ? error.message : error) } };
}

// Each schema must compile as a JSON Schema (draft 2020-12 keywords are not
// used, so Ajv's default draft-07 reads them all).
function schemaErrors(tools) {
  const ajv = new Ajv({ strict: true });
  const errors = [];
  for (const tool of tools) {
    for (const key of ["inputSchema", "outputSchema"]) {
      if (!tool[key]) continue;
      try {
        ajv.compile(tool[key]);
      } catch (error) {
        errors.push(`${tool.name}.${key}: ${error.message}`);
      }
    }
  }
  return errors;
}

async function run(client, step) {
  const started = performance.now();
  const timed = (value) => ({ ...value, ms: performance.now() - started });
  try {
    switch (step.op) {
      case "listTools": {
        const listed = await client.listTools();
        return timed({ tools: listed.tools, schemaErrors: schemaErrors(listed.tools) });
      }
      case "call":
        return timed({ result: await client.callTool({ name: step.name, arguments: step.arguments }) });
      case "callAborted": {
        const controller = new AbortController();
        setTimeout(() => controller.abort("the test gave up"), step.afterMs);
        try {
          const result = await client.callTool({ name: step.name, arguments: step.arguments }, undefined, {
            signal: controller.signal,
            timeout: 60000,
          });
          return timed({ result });
        } catch (error) {
          return timed({ aborted: controller.signal.aborted, ...described(error) });
        }
      }
      case "ping":
        return timed({ result: await client.ping() });
      default:
        throw new Error(`unknown step ${step.op}`);
    }
  } catch (error) {
    return timed(described(error));
  }
}

// Keeps the version the client and the server agreed on.
class RecordingTransport extends StdioClientTransport {
  setProtocolVersion(version) {
    this.negotiated = version;
  }
}

const transport = new RecordingTransport({ command: server, args: [], env: process.env, stderr: "inherit" });
const client = new Client({ name: "shotlux-e2e", version: "1.0.0" });
const connectStarted = performance.now();
await client.connect(transport);
const report = {
  connectMs: performance.now() - connectStarted,
  protocolVersion: transport.negotiated ?? null,
  serverVersion: client.getServerVersion(),
  serverCapabilities: client.getServerCapabilities(),
  instructions: client.getInstructions(),
  steps: [],
};
for (const step of plan) report.steps.push(await run(client, step));
await client.close();
process.stdout.write(JSON.stringify(report) + "\n");
