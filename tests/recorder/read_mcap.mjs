// Reads a recording with the reference MCAP reader (@mcap/core, zstd from @mcap/support) and
// decodes every message with the reference OMG IDL parser and CDR decoder (@foxglove/omgidl-*)
// through the schema stored in the file; prints one JSON object for the recorder tests.
//
//   node read_mcap.mjs --modules <node_modules folder> [--stream] [--full N] FILE
//
// Default: the whole file through the streaming reader (records, chunk CRCs, message
// indexes against their chunks, data-section CRC, summary offsets) and through the indexed
// reader (footer, summary CRC, chunk and message indexes, statistics against the messages).
// --stream: the streaming reader only, up to where the file ends (a recording whose writer
// was killed); `complete` says whether it reached the footer.
// --full N: also the first N decoded messages of each topic, whole.
//
// Output: { complete, errors[], header, schemas[], channels[], statistics, chunks[],
//           topics: { <topic>: { count, crcMismatches, sizes[], messages: [[logTime,
//           publishTime, sequence, reserve, crcOk]...] } }, full: { <topic>: [...] } }
// Times are decimal strings (nanoseconds exceed a double). Every fault found is a line in
// `errors`; the exit code is 0 whenever the JSON was printed.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const args = process.argv.slice(2);
let modules;
let streamOnly = false;
let fullCount = 0;
let file;
for (let i = 0; i < args.length; ++i) {
  if (args[i] === "--modules") modules = args[++i];
  else if (args[i] === "--stream") streamOnly = true;
  else if (args[i] === "--full") fullCount = Number(args[++i]);
  else file = args[i];
}
if (!modules || !file) {
  console.error("usage: node read_mcap.mjs --modules DIR [--stream] [--full N] FILE");
  process.exit(2);
}
// The packages lie in a folder of the build, not beside this script.
const require = createRequire(join(resolve(modules), "package.json"));
const { McapStreamReader, McapIndexedReader, parseRecord } = require("@mcap/core");
const { loadDecompressHandlers } = require("@mcap/support");
const { parseIDL } = require("@foxglove/omgidl-parser");
const { MessageReader } = require("@foxglove/omgidl-serialization");
const { crc32 } = require("@foxglove/crc");

const errors = [];
const bytes = new Uint8Array(readFileSync(file));
const decompressHandlers = await loadDecompressHandlers();

// ---- Layout of a type from its IDL definitions: the C memory image and plain CDR ----------

const primitiveSizes = { uint8: 1, int8: 1, bool: 1, char: 1, uint16: 2, int16: 2, uint32: 4, int32: 4,
  float32: 4, uint64: 8, int64: 8, float64: 8 };

function structLayout(definitions, name) {
  const def = definitions.find((d) => d.name === name);
  if (!def) throw new Error(`type ${name} not in the schema`);
  let offset = 0;
  let align = 1;
  const fields = [];
  for (const field of def.definitions) {
    if (field.isConstant) continue;
    const count = field.isArray ? field.arrayLengths.reduce((a, b) => a * b, 1) : 1;
    let size;
    let fieldAlign;
    let nested;
    if (field.isComplex) {
      nested = structLayout(definitions, field.type);
      size = nested.size;
      fieldAlign = nested.align;
    } else {
      size = primitiveSizes[field.type];
      if (!size) throw new Error(`type ${field.type} of ${name}.${field.name} has no fixed size`);
      fieldAlign = size;
    }
    offset = Math.ceil(offset / fieldAlign) * fieldAlign;
    fields.push({ name: field.name, type: field.type, offset, count, size, nested });
    offset += size * count;
    align = Math.max(align, fieldAlign);
  }
  return { fields, align, size: Math.ceil(offset / align) * align };
}

// Plain CDR: every primitive aligned to its size from the payload start, records inline.
function cdrSize(definitions, name, start = 0) {
  const def = definitions.find((d) => d.name === name);
  let at = start;
  for (const field of def.definitions) {
    if (field.isConstant) continue;
    const count = field.isArray ? field.arrayLengths.reduce((a, b) => a * b, 1) : 1;
    for (let i = 0; i < (field.isComplex ? count : 1); ++i) {
      if (field.isComplex) {
        at = cdrSize(definitions, field.type, at);
      } else {
        const size = primitiveSizes[field.type];
        at = Math.ceil(at / size) * size + size * count;
      }
    }
  }
  return at;
}

function writeImage(view, layout, value, base) {
  for (const field of layout.fields) {
    const values = field.count > 1 || Array.isArray(value[field.name]) || ArrayBuffer.isView(value[field.name])
      ? Array.from(value[field.name]) : [value[field.name]];
    values.forEach((v, i) => {
      const at = base + field.offset + i * field.size;
      if (field.nested) { writeImage(view, field.nested, v, at); return; }
      switch (field.type) {
        case "uint8": case "char": case "bool": view.setUint8(at, Number(v)); break;
        case "int8": view.setInt8(at, v); break;
        case "uint16": view.setUint16(at, v, true); break;
        case "int16": view.setInt16(at, v, true); break;
        case "uint32": view.setUint32(at, v, true); break;
        case "int32": view.setInt32(at, v, true); break;
        case "float32": view.setFloat32(at, v, true); break;
        case "float64": view.setFloat64(at, v, true); break;
        case "uint64": view.setBigUint64(at, BigInt(v), true); break;
        case "int64": view.setBigInt64(at, BigInt(v), true); break;
        default: throw new Error(`cannot lay out ${field.type}`);
      }
    });
  }
}

// The command CRC: CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection,
// no final XOR) over the image's little-endian 32-bit words before `crc`, each word taken
// most significant byte first.
function commandCrc(image, words) {
  const view = new DataView(image.buffer);
  let crc = 0xFFFFFFFF;
  for (let w = 0; w < words; ++w) {
    const word = view.getUint32(4 * w, true);
    for (let bit = 31; bit >= 0; --bit) {
      const top = (crc >>> 31) ^ ((word >>> bit) & 1);
      crc = ((crc << 1) >>> 0) ^ (top ? 0x04C11DB7 : 0);
      crc >>>= 0;
    }
  }
  return crc >>> 0;
}

// ---- Decoding through the stored schemas ---------------------------------------------------

const schemasById = new Map();
const channelsById = new Map();
const decoders = new Map();
function decoderFor(channelId) {
  if (decoders.has(channelId)) return decoders.get(channelId);
  const channel = channelsById.get(channelId);
  const schema = schemasById.get(channel.schemaId);
  if (channel.schemaId === 0) {
    decoders.set(channelId, null);  // a channel without schema: counted, not decoded
    return null;
  }
  if (!schema) {
    errors.push(`channel ${channel.topic}: schema ${channel.schemaId} was never defined`);
    decoders.set(channelId, null);
    return null;
  }
  let decoder;
  try {
    if (schema.encoding !== "omgidl") throw new Error(`schema encoding ${schema.encoding}`);
    if (channel.messageEncoding !== "cdr") throw new Error(`message encoding ${channel.messageEncoding}`);
    const definitions = parseIDL(new TextDecoder().decode(schema.data));
    const layout = structLayout(definitions, schema.name);
    const crcField = layout.fields.find((f) => f.name === "crc");
    decoder = {
      reader: new MessageReader(schema.name, definitions),
      layout,
      cdrBytes: 4 + cdrSize(definitions, schema.name),
      crcWords: crcField && schema.name.endsWith("LowCmd_") ? crcField.offset / 4 : 0,
    };
  } catch (error) {
    errors.push(`channel ${channel.topic}: schema ${schema.name} does not parse: ${error.message}`);
    decoder = null;
  }
  decoders.set(channelId, decoder);
  return decoder;
}

const topics = {};
const full = {};
function plain(value) {
  if (ArrayBuffer.isView(value)) return Array.from(value);
  if (Array.isArray(value)) return value.map(plain);
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, plain(v)]));
  }
  return typeof value === "bigint" ? value.toString() : value;
}

function takeMessage(message) {
  const channel = channelsById.get(message.channelId);
  const topic = (topics[channel.topic] ??= { count: 0, crcMismatches: 0, undecoded: 0, sizes: {}, messages: [] });
  topic.count += 1;
  topic.sizes[message.data.byteLength] = (topic.sizes[message.data.byteLength] ?? 0) + 1;
  const decoder = decoderFor(message.channelId);
  if (!decoder) return;
  let decoded;
  try {
    decoded = decoder.reader.readMessage(message.data);
  } catch (error) {
    topic.undecoded += 1;
    errors.push(`${channel.topic} message ${message.sequence}: does not decode: ${error.message}`);
    return;
  }
  if (message.data.byteLength !== decoder.cdrBytes) {
    errors.push(`${channel.topic} message ${message.sequence}: ${message.data.byteLength} bytes, ` +
      `its schema's plain CDR form has ${decoder.cdrBytes}`);
  }
  let crcOk = null;
  if (decoder.crcWords > 0) {
    const image = new Uint8Array(decoder.layout.size);
    writeImage(new DataView(image.buffer), decoder.layout, decoded, 0);
    crcOk = commandCrc(image, decoder.crcWords) === decoded.crc;
    if (!crcOk) topic.crcMismatches += 1;
  }
  topic.messages.push([message.logTime.toString(), message.publishTime.toString(), message.sequence,
    decoded.reserve, crcOk]);
  if (full[channel.topic] === undefined) full[channel.topic] = [];
  if (full[channel.topic].length < fullCount) full[channel.topic].push(plain(decoded));
}

// ---- The streaming reader over the whole file -----------------------------------------------

const result = { complete: false, errors, header: null, schemas: [], channels: [], statistics: null,
  chunks: [], topics, full };
const streamCounts = new Map();
let dataSectionCrc;
const summaryOffsets = [];
let lastChunk = null;
const reader = new McapStreamReader({ includeChunks: true, decompressHandlers, validateCrcs: true });
try {
  reader.append(bytes);
  for (let record; (record = reader.nextRecord()); ) {
    switch (record.type) {
      case "Header": result.header = { profile: record.profile, library: record.library }; break;
      case "Schema":
        if (!schemasById.has(record.id)) {
          result.schemas.push({ id: record.id, name: record.name, encoding: record.encoding,
            text: new TextDecoder().decode(record.data) });
        }
        schemasById.set(record.id, record);
        break;
      case "Channel":
        if (!channelsById.has(record.id)) {
          result.channels.push({ id: record.id, topic: record.topic, messageEncoding: record.messageEncoding,
            schemaId: record.schemaId, metadata: Object.fromEntries(record.metadata) });
        }
        channelsById.set(record.id, record);
        break;
      case "Chunk": {
        const records = record.compression === "" ? record.records
          : decompressHandlers[record.compression](record.records, record.uncompressedSize);
        lastChunk = { records, messages: 0 };
        result.chunks.push({ compression: record.compression, messages: 0,
          uncompressedSize: Number(record.uncompressedSize), compressedSize: record.records.byteLength,
          startTime: record.messageStartTime.toString(), endTime: record.messageEndTime.toString() });
        break;
      }
      case "Message":
        streamCounts.set(record.channelId, (streamCounts.get(record.channelId) ?? 0) + 1);
        if (result.chunks.length > 0) result.chunks[result.chunks.length - 1].messages += 1;
        takeMessage(record);
        break;
      case "MessageIndex": {
        // Each entry must name a message of its channel at its log time in the chunk before it.
        if (!lastChunk) { errors.push("a message index before any chunk"); break; }
        for (const [logTime, offset] of record.records) {
          const view = new DataView(lastChunk.records.buffer, lastChunk.records.byteOffset,
            lastChunk.records.byteLength);
          let target;
          try {
            target = parseChunkRecordAt(view, Number(offset));
          } catch (error) {
            errors.push(`message index entry at offset ${offset}: ${error.message}`);
            continue;
          }
          if (!target || target.type !== "Message" || target.channelId !== record.channelId ||
              target.logTime !== logTime) {
            errors.push(`message index of channel ${record.channelId}: entry (${logTime}, ${offset}) ` +
              "names no message of that channel and time");
          }
        }
        break;
      }
      case "DataEnd": dataSectionCrc = record.dataSectionCrc; break;
      case "SummaryOffset": summaryOffsets.push(record); break;
      default: break;
    }
  }
  result.complete = reader.done();
} catch (error) {
  errors.push(`streaming reader: ${error.message}`);
}

// One record at `offset` of a chunk's records, through the reference parser.
function parseChunkRecordAt(view, offset) {
  const sub = new DataView(view.buffer, view.byteOffset + offset, view.byteLength - offset);
  const ReaderClass = readerClass();
  return parseRecord(new ReaderClass(sub), true);
}
function readerClass() {
  // @mcap/core keeps its byte reader internal; its compiled module is loaded by path.
  return require(join(resolve(modules), "@mcap/core/dist/cjs/Reader.js")).default;
}

// ---- The indexed reader: footer, summary and indexes ----------------------------------------

if (!streamOnly) {
  if (!result.complete) errors.push("the streaming reader did not reach the footer");
  try {
    const readable = {
      size: async () => BigInt(bytes.byteLength),
      read: async (offset, length) => bytes.subarray(Number(offset), Number(offset + length)),
    };
    const indexed = await McapIndexedReader.Initialize({ readable, decompressHandlers });
    const stats = indexed.statistics;
    if (!stats) {
      errors.push("no statistics record in the summary");
    } else {
      result.statistics = { messageCount: Number(stats.messageCount), schemaCount: stats.schemaCount,
        channelCount: stats.channelCount, chunkCount: stats.chunkCount,
        messageStartTime: stats.messageStartTime.toString(), messageEndTime: stats.messageEndTime.toString(),
        channelMessageCounts: Object.fromEntries([...stats.channelMessageCounts].map(([k, v]) => [k, Number(v)])) };
    }
    if (indexed.chunkIndexes.length !== result.chunks.length) {
      errors.push(`${indexed.chunkIndexes.length} chunk indexes for ${result.chunks.length} chunks`);
    }
    if (indexed.schemasById.size !== schemasById.size || indexed.channelsById.size !== channelsById.size) {
      errors.push("the summary's schemas or channels differ from the data section's");
    }
    const indexedCounts = new Map();
    let previous = -1n;
    let minTime;
    let maxTime;
    for await (const message of indexed.readMessages()) {
      indexedCounts.set(message.channelId, (indexedCounts.get(message.channelId) ?? 0) + 1);
      if (message.logTime < previous) errors.push("the indexed reader's messages are out of time order");
      previous = message.logTime;
      minTime = minTime === undefined || message.logTime < minTime ? message.logTime : minTime;
      maxTime = maxTime === undefined || message.logTime > maxTime ? message.logTime : maxTime;
    }
    for (const id of new Set([...indexedCounts.keys(), ...streamCounts.keys()])) {
      if ((indexedCounts.get(id) ?? 0) !== (streamCounts.get(id) ?? 0)) {
        errors.push(`channel ${id}: ${indexedCounts.get(id) ?? 0} messages through the indexes, ` +
          `${streamCounts.get(id) ?? 0} in the data section`);
      }
      if (stats && Number(stats.channelMessageCounts.get(id) ?? 0n) !== (streamCounts.get(id) ?? 0)) {
        errors.push(`channel ${id}: statistics count ${stats.channelMessageCounts.get(id)}, ` +
          `the file holds ${streamCounts.get(id) ?? 0}`);
      }
    }
    const total = [...streamCounts.values()].reduce((a, b) => a + b, 0);
    if (stats) {
      if (Number(stats.messageCount) !== total) errors.push(`statistics: ${stats.messageCount} messages, the file holds ${total}`);
      if (stats.chunkCount !== result.chunks.length) errors.push(`statistics: ${stats.chunkCount} chunks, the file holds ${result.chunks.length}`);
      if (stats.schemaCount !== schemasById.size || stats.channelCount !== channelsById.size) {
        errors.push("statistics: schema or channel count differs from the file");
      }
      if (total > 0 && (stats.messageStartTime !== minTime || stats.messageEndTime !== maxTime)) {
        errors.push("statistics: message start or end time differs from the messages'");
      }
    }
    if (dataSectionCrc === undefined) {
      errors.push("no data end record");
    } else if (dataSectionCrc !== 0) {
      const computed = crc32(bytes.subarray(0, Number(indexed.dataEndOffset)));
      if (computed !== dataSectionCrc) errors.push(`data section CRC ${dataSectionCrc}, computed ${computed}`);
    } else {
      errors.push("the data end record carries no CRC");
    }
    if (indexed.footer.summaryCrc === 0) errors.push("the footer carries no summary CRC");
    // Each summary offset must span whole records of its group's kind.
    const ReaderClass = readerClass();
    const opcodes = { 3: "Schema", 4: "Channel", 8: "ChunkIndex", 11: "Statistics" };
    for (const group of summaryOffsets) {
      const view = new DataView(bytes.buffer, bytes.byteOffset + Number(group.groupStart), Number(group.groupLength));
      const groupReader = new ReaderClass(view);
      let count = 0;
      for (let record; (record = parseRecord(groupReader, true)); ++count) {
        if (record.type !== opcodes[group.groupOpcode]) {
          errors.push(`summary offset of opcode ${group.groupOpcode} spans a ${record.type} record`);
        }
      }
      if (groupReader.bytesRemaining() !== 0 || count === 0) {
        errors.push(`summary offset of opcode ${group.groupOpcode} does not span whole records`);
      }
    }
    if (summaryOffsets.length === 0) errors.push("no summary offset records");
  } catch (error) {
    errors.push(`indexed reader: ${error.message}`);
  }
}

process.stdout.write(JSON.stringify(result));
process.stdout.write("\n");
