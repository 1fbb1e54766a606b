#pragma once
// The native build finds the fixtures it needs copied into its own folder (tools/sanitize).
#define TEST_FIXTURES_DIR SANITIZE_FIXTURES_DIR
