#!/usr/bin/env node
// Draws the product mark into ui/public/favicon.ico (six 32-bit PNG images:
// 32, 16, 24, 48, 64 and 256 px) and into the desktop's icon theme,
// data/icons/hicolor/<size>x<size>/apps/com.quillbrook.app.png (16 to 512
// px) and, as the same shapes in vector form for any other size,
// data/icons/hicolor/scalable/apps/com.quillbrook.app.svg; the install rules
// put them where menus and docks look for them. Run
// after a change of the mark:
//   node tools/icons/make-favicon.mjs
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, '../../ui/public/favicon.ico');
const themeDir = path.join(here, '../../data/icons/hicolor');
const appId = 'com.quillbrook.app';

const PAPER = [0x2a, 0x2a, 0x28];
const LOGO = [0xf5, 0xf2, 0xe8];
const LIME = [0x9a, 0xbe, 0x1e];

// The top-left bracket of the 80-unit mark; the others are its mirrors.
function inBracket(x, y) {
  if (x < 8 || y < 8 || x > 36 || y > 36) return false;
  if (x < 28 && y < 28 && Math.hypot(x - 28, y - 28) > 20) return false;
  if (x < 20 || y < 20) return true;
  return x < 28 && y < 28 && Math.hypot(x - 28, y - 28) > 8;
}

function sample(u, v) {
  // u, v in the 80-unit box; background: a rounded square of paper.
  const r = 18;
  const cx = Math.min(Math.max(u, r), 80 - r);
  const cy = Math.min(Math.max(v, r), 80 - r);
  if (Math.hypot(u - cx, v - cy) > r) return null;
  const fx = u > 40;
  const fy = v > 40;
  const x = fx ? 80 - u : u;
  const y = fy ? 80 - v : v;
  if (inBracket(x, y)) return fx && !fy ? LIME : LOGO;
  return PAPER;
}

// The mark as vector shapes, the same as sample(): the rounded square, and
// the top-left bracket (outer corner radius 20, inner 8, both about 28,28)
// mirrored into the other three corners.
function svg() {
  const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  const bracket = 'M36 8H28A20 20 0 0 0 8 28V36H20V28A8 8 0 0 1 28 20H36Z';
  const corners = [
    ['', LOGO],
    [' transform="matrix(-1 0 0 1 80 0)"', LIME],
    [' transform="matrix(1 0 0 -1 0 80)"', LOGO],
    [' transform="matrix(-1 0 0 -1 80 80)"', LOGO],
  ];
  return [
    '<svg xmlns="http://www.w3.org/2000/svg" width="80" height="80" viewBox="0 0 80 80">',
    `  <rect width="80" height="80" rx="18" fill="${hex(PAPER)}"/>`,
    ...corners.map(([t, c]) => `  <path d="${bracket}" fill="${hex(c)}"${t}/>`),
    '</svg>',
    '',
  ].join('\n');
}

function render(size) {
  const ss = 4; // supersampling per axis
  const px = Buffer.alloc(size * size * 4);
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sj = 0; sj < ss; sj++) {
        for (let si = 0; si < ss; si++) {
          const c = sample(((i + (si + 0.5) / ss) * 80) / size, ((j + (sj + 0.5) / ss) * 80) / size);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; a += 1;
        }
      }
      const o = (j * size + i) * 4;
      if (a) {
        px[o] = Math.round(r / a); px[o + 1] = Math.round(g / a); px[o + 2] = Math.round(b / a);
      }
      px[o + 3] = Math.round((a * 255) / (ss * ss));
    }
  }
  return png(size, px);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const sizes = [32, 16, 24, 48, 64, 256];
const images = sizes.map(render);
const header = Buffer.alloc(6);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2); // icon
header.writeUInt16LE(sizes.length, 4);
let offset = 6 + 16 * sizes.length;
const dir = sizes.map((s, i) => {
  const e = Buffer.alloc(16);
  e[0] = s === 256 ? 0 : s;
  e[1] = s === 256 ? 0 : s;
  e.writeUInt16LE(1, 4); // planes
  e.writeUInt16LE(32, 6); // bits per pixel
  e.writeUInt32LE(images[i].length, 8);
  e.writeUInt32LE(offset, 12);
  offset += images[i].length;
  return e;
});
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, Buffer.concat([header, ...dir, ...images]));
console.log(`wrote ${out} (${offset} bytes)`);

for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) {
  const file = path.join(themeDir, `${size}x${size}`, 'apps', `${appId}.png`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, render(size));
}
const scalable = path.join(themeDir, 'scalable', 'apps', `${appId}.svg`);
fs.mkdirSync(path.dirname(scalable), { recursive: true });
fs.writeFileSync(scalable, svg());
console.log(`wrote the icon theme's images under ${themeDir}`);
