// Validates a JSON document against a published JSON Schema with Ajv, the
// schema's $refs to files beside it resolved among the further schemas given.
//   node validate_json_schema.mjs NODE_MODULES SCHEMA DOCUMENT [REFERENCED_SCHEMA...]
// Schema paths are relative to NODE_MODULES (the package that ships them).
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { basename, join, resolve } from "node:path";

const [modulesArg, schemaPath, documentPath, ...referenced] = process.argv.slice(2);
const modules = resolve(modulesArg);
const require = createRequire(join(modules, "noop.js"));
const Ajv = require("ajv");
const addFormats = require("ajv-formats");

const read = (path) => JSON.parse(readFileSync(path, "utf8"));
const ajv = new Ajv({ strict: false, allErrors: true });
addFormats(ajv);
// Formats that Ajv's set lacks are taken as given, as the schema's own
// validators do when they cannot check them.
for (const format of ["iri-reference", "idn-email"]) ajv.addFormat(format, true);
const schema = read(join(modules, schemaPath));
// A $ref names a file beside the schema, resolved against the schema's $id.
for (const path of referenced) {
  ajv.addSchema(read(join(modules, path)), new URL(basename(path), schema.$id).href);
}
const validate = ajv.compile(schema);
if (validate(read(documentPath))) {
  console.log(`${documentPath}: valid against ${schemaPath}`);
} else {
  for (const error of validate.errors) {
    console.log(`FAILED: ${documentPath}${error.instancePath}: ${error.message}`);
  }
  process.exit(1);
}
