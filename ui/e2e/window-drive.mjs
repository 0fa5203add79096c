// Driving the real window under Xvfb from a script: pauses, xdotool, waiting
// for a condition, and reading the screenshots the window's tool takes.
import { execFileSync } from "node:child_process";
import { inflateSync } from "node:zlib";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** xdotool with `args`, its output trimmed; a call may take up to 30 s. */
export const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 30000 }).trim();

/** The first truthy value of `fn` (tried every `every` ms; a throw counts as none), or undefined after `timeout` ms. */
export async function waitFor(fn, timeout, every = 250) {
  const end = Date.now() + timeout;
  for (;;) {
    let v;
    try {
      v = await fn();
    } catch {
      v = undefined;
    }
    if (v) return v;
    if (Date.now() > end) return undefined;
    await sleep(every);
  }
}

// An 8-bit RGB or RGBA PNG, as the screenshot tool writes it.
export function decodePng(buf) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString("latin1", at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[data[9]];
      if (data[8] !== 8 || !channels) throw new Error("unexpected PNG format");
    } else if (type === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? px[y * stride + x - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? px[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const add = [0, a, b, (a + b) >> 1, paeth][filter];
      px[y * stride + x] = (line[x] + add) & 0xff;
    }
  }
  return { width, height, channels, px };
}

/** The centre of the widest run of pixels of `rgb` in the given part of the picture. */
export function findColour(img, rgb, { x0 = 0, x1 = img.width, y0 = 0, y1 = img.height } = {}, minRun = 60) {
  let best = null;
  for (let y = y0; y < y1; y++) {
    let start = -1;
    for (let x = x0; x <= x1; x++) {
      const i = (y * img.width + x) * img.channels;
      const hit =
        x < x1 &&
        Math.abs(img.px[i] - rgb[0]) <= 6 &&
        Math.abs(img.px[i + 1] - rgb[1]) <= 6 &&
        Math.abs(img.px[i + 2] - rgb[2]) <= 6;
      if (hit && start < 0) start = x;
      if (!hit && start >= 0) {
        if (x - start >= minRun && (!best || x - start > best.len)) best = { len: x - start, x: (start + x) >> 1, y };
        start = -1;
      }
    }
  }
  return best;
}
