// Shared parts of the page benchmarks: the build folder argument, the bundle of a bench entry
// run inside the studio's page, and frames recorded from the program's event stream.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The build folder from the command line; exits with USAGE when it is missing.
export function buildDirArg(usage) {
  const buildDir = process.argv[2];
  if (!buildDir) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  return buildDir;
}

// bench/FOLDER/entry.ts bundled as a script that defines the global GLOBAL_NAME.
export function bundleEntry(folder, globalName) {
  const esbuild = createRequire(join(here, '..', 'ui', 'package.json'))('esbuild');
  return esbuild.buildSync({
    entryPoints: [join(here, folder, 'entry.ts')], bundle: true, format: 'iife',
    globalName, write: false, target: 'es2022',
  }).outputFiles[0].text;
}

// Frames of the named events as the program sends them, for `ms`: [{ event, text }], where
// text is the payload line as sent.
export async function recordEvents(studio, ms, names) {
  const abort = new AbortController();
  const frames = [];
  const timer = setTimeout(() => abort.abort(), ms);
  try {
    const r = await fetch(`http://127.0.0.1:${studio.port}/ipc/events`, {
      headers: { Authorization: `Bearer ${studio.token}` }, signal: abort.signal });
    const reader = r.body.getReader();
    const dec = new TextDecoder();
    let buf = '';
    let event = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buf += dec.decode(value, { stream: true });
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        if (line.startsWith('event: ')) event = line.slice(7);
        else if (line.startsWith('data: ') && names.includes(event)) {
          frames.push({ event, text: line.slice(6) });
        }
      }
    }
  } catch (e) {
    if (e.name !== 'AbortError') throw e;
  } finally {
    clearTimeout(timer);
  }
  return frames;
}
