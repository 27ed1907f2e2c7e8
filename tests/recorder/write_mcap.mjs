// Writes a recording with the reference MCAP writer (@mcap/core, zstd from @foxglove/wasm-zstd)
// and the reference CDR encoder (@foxglove/omgidl-serialization), for the tests of our own
// reader (quorvel_plot): samples of known values, and a channel of another kind beside them.
//
//   node write_mcap.mjs --modules DIR --idl IDL_FOLDER --out FILE --compression zstd|none
//                       --commands N --states M [--cut BYTES]
//
// The schemas are the message IDL files, each with the files it includes first. Commands
// come at 4 kHz and states at 1 kHz of log time; --cut drops the file's last BYTES (a
// recording that ended early). Prints the values written as JSON: { start, commands:
// [{ logTime, publishTime, q, dq, tau, kp, kd }], states: [{ logTime, publishTime, q, dq,
// ddq, tauEst, quaternion, gyroscope, accelerometer, rpy, footForce, tick }] }.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const require = createRequire(join(resolve(args.modules), "package.json"));
const { McapWriter, TempBuffer } = require("@mcap/core");
const { parseIDL } = require("@foxglove/omgidl-parser");
const { MessageWriter } = require("@foxglove/omgidl-serialization");
const zstd = require("@foxglove/wasm-zstd");
await zstd.isLoaded;

function idlOf(type, seen = new Set()) {
  if (seen.has(type)) return "";
  seen.add(type);
  const text = readFileSync(join(args.idl, `${type}.idl`), "utf8");
  let out = "";
  for (const match of text.matchAll(/#include\s+"([^"]+)\.idl"/g)) out += idlOf(match[1], seen);
  return out + text.replace(/#include[^\n]*\n/g, "");
}

const f = Math.fround;
const start = 1_700_000_000_000_000_000n;
const commands = [];
const states = [];
const commandCount = Number(args.commands);
const stateCount = Number(args.states);
for (let n = 0; n < commandCount; ++n) {
  const joints = [...Array(12).keys()];
  commands.push({
    logTime: start + BigInt(n) * 250_000n, publishTime: start + BigInt(n) * 250_000n - 7_000n,
    q: joints.map((j) => f(Math.sin(n * 0.003 + j))), dq: joints.map((j) => f(0.1 * j - n * 1e-4)),
    tau: joints.map((j) => f(0.25 * (j % 3))), kp: joints.map((j) => f(20 + j + (n > commandCount / 2 ? 10 : 0))),
    kd: joints.map((j) => f(0.5 + 0.01 * j)),
  });
}
for (let n = 0; n < stateCount; ++n) {
  const joints = [...Array(12).keys()];
  states.push({
    logTime: start + BigInt(n) * 1_000_000n + 30_000n + BigInt((n % 7) * 40_000), publishTime: start + BigInt(n) * 1_000_000n,
    q: joints.map((j) => f(Math.sin(n * 0.012 + j) * 0.9)), dq: joints.map((j) => f(j * 0.01)),
    ddq: joints.map((j) => f(-j * 0.02)), tauEst: joints.map((j) => f(Math.cos(n * 0.01 + j))),
    quaternion: [f(1), f(0.001 * n), f(0), f(-0.5)], gyroscope: [f(0.1), f(0.2), f(0.3)],
    accelerometer: [f(0), f(0), f(9.81)], rpy: [f(0.01), f(-0.02), f(n * 0.001)],
    footForce: [n % 300, -(n % 200), 17, 0], tick: 1000 + n,
  });
}

function commandSample(c) {
  const motor = (i) => i < 12
    ? { mode: 1, q: c.q[i], dq: c.dq[i], tau: c.tau[i], kp: c.kp[i], kd: c.kd[i], reserve: [0, 0, 0] }
    : { mode: 1, q: f(2.146e9), dq: f(16000), tau: 0, kp: 0, kd: 0, reserve: [0, 0, 0] };
  return { head: [0xFE, 0xEF], level_flag: 0xFF, frame_reserve: 0, sn: [0, 0], version: [0, 0], bandwidth: 0,
    motor_cmd: [...Array(20).keys()].map(motor), bms_cmd: { off: 0, reserve: [0, 0, 0] },
    wireless_remote: new Array(40).fill(0), led: new Array(12).fill(0), fan: [0, 0], gpio: 0, reserve: 0, crc: 0 };
}
function stateSample(s) {
  const motor = (i) => ({ mode: 1, q: i < 12 ? s.q[i] : 0, dq: i < 12 ? s.dq[i] : 0, ddq: i < 12 ? s.ddq[i] : 0,
    tau_est: i < 12 ? s.tauEst[i] : 0, q_raw: 0, dq_raw: 0, ddq_raw: 0, temperature: 30, lost: 0, reserve: [0, 0] });
  return { head: [0xFE, 0xEF], level_flag: 0, frame_reserve: 0, sn: [0, 0], version: [0, 0], bandwidth: 0,
    imu_state: { quaternion: s.quaternion, gyroscope: s.gyroscope, accelerometer: s.accelerometer, rpy: s.rpy,
      temperature: 40 },
    motor_state: [...Array(20).keys()].map(motor),
    bms_state: { version_high: 0, version_low: 0, status: 0, soc: 0, current: 0, cycle: 0, bq_ntc: [0, 0],
      mcu_ntc: [0, 0], cell_vol: new Array(15).fill(0) },
    foot_force: s.footForce, foot_force_est: [0, 0, 0, 0], tick: s.tick, wireless_remote: new Array(40).fill(0),
    bit_flag: 0, adc_reel: 0, temperature_ntc1: 0, temperature_ntc2: 0, power_v: 0, power_a: 0,
    fan_frequency: [0, 0, 0, 0], reserve: 0, crc: 0 };
}

const buffer = new TempBuffer();
const writer = new McapWriter({
  writable: buffer,
  chunkSize: 64 * 1024,
  compressChunk: args.compression === "zstd"
    ? (data) => ({ compression: "zstd", compressedData: zstd.compress(data, 3) }) : undefined,
});
await writer.start({ profile: "", library: "reference writer" });
const channels = {};
for (const [topic, type] of [["rt/lowcmd", "LowCmd_"], ["rt/lowstate", "LowState_"]]) {
  const text = idlOf(type);
  const name = `quorvel_kesh::msg::dds_::${type}`;
  const schemaId = await writer.registerSchema({ name, encoding: "omgidl", data: new TextEncoder().encode(text) });
  channels[topic] = {
    id: await writer.registerChannel({ topic, messageEncoding: "cdr", schemaId, metadata: new Map() }),
    encoder: new MessageWriter(name, parseIDL(text)),
  };
}
const other = await writer.registerChannel({ topic: "/diagnostics", messageEncoding: "json", schemaId: 0,
  metadata: new Map() });

const events = [
  ...commands.map((c) => ({ time: c.logTime, topic: "rt/lowcmd", publish: c.publishTime, sample: commandSample(c) })),
  ...states.map((s) => ({ time: s.logTime, topic: "rt/lowstate", publish: s.publishTime, sample: stateSample(s) })),
].sort((a, b) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0));
let sequence = 0;
for (const event of events) {
  const channel = channels[event.topic];
  await writer.addMessage({ channelId: channel.id, sequence: sequence++, logTime: event.time,
    publishTime: event.publish, data: channel.encoder.writeMessage(event.sample) });
  if (sequence === 3) {
    await writer.addMessage({ channelId: other, sequence: sequence++, logTime: event.time, publishTime: event.time,
      data: new TextEncoder().encode("{\"ok\": true}") });
  }
}
await writer.end();
let bytes = buffer.get();
if (args.cut) bytes = bytes.subarray(0, bytes.byteLength - Number(args.cut));
writeFileSync(args.out, bytes);

const text = (v) => (typeof v === "bigint" ? v.toString() : v);
process.stdout.write(JSON.stringify({ start: start.toString(), commands, states }, (key, value) => text(value)));
process.stdout.write("\n");
