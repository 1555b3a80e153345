// Times tools/call through a real MCP client, from the client's request to
// its decoded result (the PNG bytes out of base64), for bench/mcp_server.py.
//   node mcp_client.mjs sdk|raw SERVER SPEC_JSON
// SPEC: {"calls": [{"label", "name", "arguments"}], "runs": N, "warmup": N}
// "sdk" is the official TypeScript SDK's Client over its stdio transport (it
// also checks each result against the protocol's schema); "raw" writes the
// JSON-RPC lines itself and only parses the reply, to show what the SDK adds.
// Prints {label: {"ms": [...], "width", "height", "bytes"}} as JSON.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [mode, server, specText] = process.argv.slice(2);
const spec = JSON.parse(specText);
const modules = join(dirname(fileURLToPath(import.meta.url)), "..", "ShotluxMCP", "e2e", "node_modules");
const sdk = (path) => import(pathToFileURL(join(modules, "@modelcontextprotocol", "sdk", "dist", "esm", path)).href);

function pngSize(bytes) {
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), bytes: bytes.length };
}

async function sdkClient() {
  const { Client } = await sdk("client/index.js");
  const { StdioClientTransport } = await sdk("client/stdio.js");
  const client = new Client({ name: "shotlux-bench", version: "1" });
  client.onerror = (error) => console.error("bench: client error:", error.message);
  await client.connect(new StdioClientTransport({ command: server, args: [], env: process.env, stderr: "inherit" }));
  return {
    call: (name, args) => client.callTool({ name, arguments: args }),
    close: () => client.close(),
  };
}

async function rawClient() {
  const child = spawn(server, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout, crlfDelay: Infinity })[Symbol.asyncIterator]();
  let id = 0;
  const request = async (method, params) => {
    child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id: ++id, method, params }) + "\n");
    const reply = JSON.parse((await lines.next()).value);
    if (reply.error) throw new Error(reply.error.message);
    return reply.result;
  };
  await request("initialize", { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "raw", version: "1" } });
  child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
  return {
    call: (name, args) => request("tools/call", { name, arguments: args }),
    close: async () => {
      child.stdin.end();
      await new Promise((done) => child.on("exit", done));
    },
  };
}

const client = mode === "sdk" ? await sdkClient() : await rawClient();
const report = {};
for (const call of spec.calls) {
  const times = [];
  let size = null;
  for (let run = 0; run < spec.warmup + spec.runs; ++run) {
    const started = performance.now();
    const result = await client.call(call.name, call.arguments);
    const image = result.content.find((item) => item.type === "image");
    if (!image) throw new Error(`${call.label}: no image: ${JSON.stringify(result.content)}`);
    const png = Buffer.from(image.data, "base64");
    const ms = performance.now() - started;
    if (run >= spec.warmup) times.push(ms);
    size = pngSize(png);
  }
  report[call.label] = { ms: times, ...size };
}
await client.close();
process.stdout.write(JSON.stringify(report) + "\n");
