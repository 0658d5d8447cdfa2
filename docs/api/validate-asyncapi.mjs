// Validates an AsyncAPI document with the AsyncAPI project's own parser;
// exits 1 on any error or warning.   node validate-asyncapi.mjs FILE
import { Parser } from '@asyncapi/parser';
import { readFileSync } from 'node:fs';

const file = process.argv[2];
const parser = new Parser();
const { document, diagnostics } = await parser.parse(readFileSync(file, 'utf8'), { source: file });
const severities = ['error', 'warning', 'info', 'hint'];
let failed = !document;
for (const d of diagnostics) {
    const level = severities[d.severity] ?? d.severity;
    console.log(`${file}: ${level}: ${d.message} (${d.code}) at ${d.path.join('.')}`);
    failed = failed || d.severity <= 1;
}
console.log(failed ? `${file}: not valid` : `${file}: valid AsyncAPI ${document.version()}`);
process.exit(failed ? 1 : 0);
