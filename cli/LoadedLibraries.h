#pragma once
// SQLite and libcrypto, loaded when the result store is first used rather than at every start.
//
// Only --store and its companions need them, yet a program linked with both spends about 3 ms
// of every start mapping and relocating them: on a small photo that is a large share of the
// whole scan. So tarquel-scan links neither; the store's calls go through these tables, filled
// from the libraries the build found (their sonames are taken from the files at configure
// time) on first use, once per process.

#include <openssl/evp.h>
#include <sqlite3.h>

namespace tarquel::scan {

// The SQLite calls the result store makes.
struct SqliteCalls {
  decltype(&::sqlite3_open_v2) open_v2;
  decltype(&::sqlite3_close) close;
  decltype(&::sqlite3_extended_result_codes) extended_result_codes;
  decltype(&::sqlite3_busy_timeout) busy_timeout;
  decltype(&::sqlite3_errmsg) errmsg;
  decltype(&::sqlite3_db_readonly) db_readonly;
  decltype(&::sqlite3_exec) exec;
  decltype(&::sqlite3_prepare_v2) prepare_v2;
  decltype(&::sqlite3_prepare_v3) prepare_v3;
  decltype(&::sqlite3_finalize) finalize;
  decltype(&::sqlite3_reset) reset;
  decltype(&::sqlite3_step) step;
  decltype(&::sqlite3_bind_int64) bind_int64;
  decltype(&::sqlite3_bind_text) bind_text;
  decltype(&::sqlite3_bind_blob) bind_blob;
  decltype(&::sqlite3_column_count) column_count;
  decltype(&::sqlite3_column_int64) column_int64;
  decltype(&::sqlite3_column_bytes) column_bytes;
  decltype(&::sqlite3_column_blob) column_blob;
};

// The libcrypto calls of the SHA-256 digests.
struct CryptoCalls {
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) digest_init_ex;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final_ex;
};

// The tables, loaded on the first call (thread-safe). Throw std::runtime_error naming the
// library and the loader's reason when it or one of its calls cannot be found; a later call
// tries again.
const SqliteCalls& Sqlite();
const CryptoCalls& Crypto();

// Opens the library soname and looks up symbol in it as the tables are filled: throws the same
// std::runtime_error, naming it as what, when either cannot be found. For the tests.
void LoadSymbol(const char* soname, const char* what, const char* symbol);

}  // namespace tarquel::scan
