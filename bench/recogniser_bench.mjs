#!/usr/bin/env node
// Word error rate and time per dictation of the stand-in's offline recogniser,
// over a fixed set of dictation-like sentences spoken by espeak-ng (16 kHz
// mono, what the app uploads) and over real read speech when Debian's
// pocketsphinx-testdata is installed. Each configuration in CONFIGS is measured on
// the same clips. Pin it to two cores to see what a small machine gets:
//
//   taskset -c 0,1 node bench/recogniser_bench.mjs [--verbose] [--voice en-us] [--rate 150]
//
// WER counts substitutions, deletions and insertions over the reference's
// words, compared in lower case without punctuation; "exact" also counts
// case, punctuation and digits, i.e. what the user sees typed.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { recognise, POCKETSPHINX_OPTIONS, tidyTranscript } = await import(path.join(here, '../tools/standin/backend.mjs'));

const SENTENCES = [
  'Please send the quarterly report to the design team before Friday.',
  'Hello world, this is a test of the dictation.',
  'Can we move the meeting to three o\'clock tomorrow afternoon?',
  'I think the new version is much faster than the old one.',
  'Remind me to call my mother when I get home tonight.',
  'The budget for next year needs to be approved by the board.',
  'Thank you for your help with the project last week.',
  'We should order more coffee for the office kitchen.',
  'Let me know if you have any questions about the contract.',
  'The train leaves the station at seven in the morning.',
  'Our customers want a simpler way to pay their bills.',
  'Write a short summary of the interview and share it with the team.',
];

// What is compared: the base configuration the stand-in used before, and
// variants of the decoder's search and language weight.
const CONFIGS = [
  { name: 'pocketsphinx defaults', args: [] },
  { name: 'cmn batch', args: ['-cmn', 'batch'] },
  { name: 'lw 5', args: ['-lw', '5'] },
  { name: 'lw 10', args: ['-lw', '10'] },
  { name: 'maxhmmpf 3000', args: ['-maxhmmpf', '3000'] },
  { name: 'no noise removal', args: ['-remove_noise', 'no'] },
  { name: 'no noise removal, maxhmmpf 3000', args: ['-remove_noise', 'no', '-maxhmmpf', '3000'] },
  { name: 'the stand-in (its options + tidy text)', args: null },
];

const words = (s, exact) =>
  (exact ? s : s.toLowerCase().replace(/[^a-z0-9' ]+/g, ' ').replace(/'(?![a-z])/g, ' '))
    .split(/\s+/)
    .filter(Boolean);

function edits(ref, hyp) {
  let prev = Array.from({ length: hyp.length + 1 }, (_, j) => j);
  for (let i = 1; i <= ref.length; i += 1) {
    const cur = [i];
    for (let j = 1; j <= hyp.length; j += 1) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] === hyp[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[hyp.length];
}

function speak(dir, i, text) {
  const wav22 = path.join(dir, `s${i}-22k.wav`);
  const wav = path.join(dir, `s${i}.wav`);
  execFileSync('/usr/bin/espeak-ng', ['-v', option('--voice', 'en-us'), '-s', option('--rate', '150'), '-w', wav22, text]);
  // No dither: its noise is random, and the figures must repeat from run to run.
  execFileSync('/usr/bin/sox', ['-D', wav22, '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', wav]);
  const seconds = Number(execFileSync('/usr/bin/soxi', ['-D', wav]).toString());
  return { wav, seconds };
}

const verbose = process.argv.includes('--verbose');
function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}

// Real read speech with its transcripts, from Debian's pocketsphinx-testdata.
const LIBRIVOX = '/usr/share/pocketsphinx/test/data/librivox';
function recorded() {
  if (!fs.existsSync(path.join(LIBRIVOX, 'transcription'))) return [];
  return fs
    .readFileSync(path.join(LIBRIVOX, 'transcription'), 'utf8')
    .split('\n')
    .map((l) => /^<s> (.*) <\/s> \((.+)\)$/.exec(l.trim()))
    .filter(Boolean)
    .map(([, text, id]) => {
      const wav = path.join(LIBRIVOX, `${id}.wav`);
      return { text, wav, seconds: Number(execFileSync('/usr/bin/soxi', ['-D', wav]).toString()) };
    });
}

async function measure(setName, clips, { exact = true } = {}) {
  const audio = clips.reduce((a, c) => a + c.seconds, 0);
  console.log(`${setName}: ${clips.length} clips, ${audio.toFixed(1)} s of speech`);
  for (const cfg of CONFIGS) {
    let errs = 0;
    let exactErrs = 0;
    let refWords = 0;
    let worst = 0;
    let total = 0;
    for (const c of clips) {
      const t0 = process.hrtime.bigint();
      const raw = await recognise(c.wav, cfg.args === null ? {} : { options: cfg.args });
      const hyp = cfg.args === null ? tidyTranscript(raw) : raw;
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      total += ms;
      worst = Math.max(worst, ms);
      const r = words(c.text, false);
      errs += edits(r, words(hyp, false));
      exactErrs += edits(words(c.text, true), words(hyp, true));
      refWords += r.length;
      if (verbose) console.log(`    ${cfg.name}: ${JSON.stringify(hyp)}`);
    }
    console.log(
      `  ${cfg.name.padEnd(40)} WER ${((100 * errs) / refWords).toFixed(1).padStart(5)} %` +
        (exact ? `  exact ${((100 * exactErrs) / refWords).toFixed(1).padStart(5)} %` : '') +
        `  mean ${(total / clips.length / 1000).toFixed(2)} s  worst ${(worst / 1000).toFixed(2)} s per dictation (${(total / 1000 / audio).toFixed(2)} x real time)`,
    );
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qbk-wer-'));
try {
  const voice = `espeak-ng voice ${option('--voice', 'en-us')}, ${option('--rate', '150')} words/min`;
  await measure(`dictation sentences (${voice})`, SENTENCES.map((t, i) => ({ text: t, ...speak(dir, i, t) })));
  const real = recorded();
  // Its transcripts are lower case without punctuation: only WER applies.
  if (real.length) await measure('recorded read speech (pocketsphinx-testdata)', real, { exact: false });
  else console.log(`no recorded speech: install pocketsphinx-testdata for ${LIBRIVOX}`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
