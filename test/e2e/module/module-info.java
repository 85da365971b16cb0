// The demo's program as a module, so that it can be started by module path and main module.
module hello {
}
