// Extracts a RAR archive with node-unrar-js (an independent reader) into a folder.
// Usage: node extract_rar.js ARCHIVE OUTDIR [PASSWORD]
// Exit codes: 0 extracted, 1 failed, 77 node-unrar-js is not installed (the caller skips).
'use strict';
const path = require('path');
const fs = require('fs');

let unrar;
try {
  unrar = require(path.join(__dirname, 'node_modules', 'node-unrar-js'));
} catch (e) {
  console.error('node-unrar-js is not installed (run scripts/setup.sh): ' + e.message);
  process.exit(77);
}

async function main() {
  const [archive, outDir, password] = process.argv.slice(2);
  if (!archive || !outDir) {
    console.error('usage: node extract_rar.js ARCHIVE OUTDIR [PASSWORD]');
    process.exit(2);
  }
  fs.mkdirSync(outDir, { recursive: true });
  const options = { filepath: archive, targetPath: outDir };
  if (password) options.password = password;
  const extractor = await unrar.createExtractorFromFile(options);
  const { files } = extractor.extract();
  for (const file of files) {
    const h = file.fileHeader;
    console.log([h.name, h.unpSize, h.flags.directory ? 'dir' : 'file', h.flags.encrypted ? 'encrypted' : 'plain'].join('\t'));
  }
}

main().catch((e) => {
  console.error('extraction failed: ' + (e && e.reason ? e.reason + ' ' : '') + (e && e.message ? e.message : e));
  process.exit(1);
});
