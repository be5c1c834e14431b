/*
 * Opens SQLite and libcrypto at run time and fills tables of function pointers from them. Sqlite
 * and Crypto go through Loaded, which runs the matching load function once and returns the same
 * static table from then on. A load function opens a Library and binds each field by name; any
 * failure leaves it as an exception, so no partly filled table is returned.
 */
#include "cli/LoadedLibraries.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tarquel::scan {
namespace {

// One library opened for good (it stays loaded until the process ends) and its calls looked up.
class Library {
 public:
  Library(const char* soname, const char* what) : soname_(soname), what_(what) {
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded afterwards.
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      Fail(::dlerror());
    }
  }

  // Function is deduced from the table field, so nothing checks that name is the function the
  // field was declared from; the two must be kept matching by hand.
  template <typename Function>
  void Bind(Function& function, const char* name) const {
    void* const address = ::dlsym(handle_, name);
    if (address == nullptr) {
      Fail(std::string("no ") + name);
    }
    // A data pointer to a function pointer: POSIX guarantees dlsym's result converts.
    static_assert(sizeof function == sizeof address);
    std::memcpy(&function, &address, sizeof function);
  }

 private:
  [[noreturn]] void Fail(const std::string& reason) const {
    // For soname libx.so, what X and a missing symbol f the text is "cannot load X (libx.so): no
    // f".
    throw std::runtime_error(std::string("cannot load ") + what_ + " (" + soname_ + "): " + reason);
  }

  const char* soname_;
  const char* what_;
  // There is no destructor closing this, because the bound pointers outlive the Library object.
  void* handle_ = nullptr;
};

SqliteCalls LoadSqlite() {
  const Library library(TARQUEL_SQLITE_SONAME, "SQLite");
  SqliteCalls calls{};
  library.Bind(calls.open_v2, "sqlite3_open_v2");
  library.Bind(calls.close, "sqlite3_close");
  library.Bind(calls.extended_result_codes, "sqlite3_extended_result_codes");
  library.Bind(calls.busy_timeout, "sqlite3_busy_timeout");
  library.Bind(calls.errmsg, "sqlite3_errmsg");
  library.Bind(calls.db_readonly, "sqlite3_db_readonly");
  library.Bind(calls.exec, "sqlite3_exec");
  library.Bind(calls.prepare_v2, "sqlite3_prepare_v2");
  library.Bind(calls.prepare_v3, "sqlite3_prepare_v3");
  library.Bind(calls.finalize, "sqlite3_finalize");
  library.Bind(calls.reset, "sqlite3_reset");
  library.Bind(calls.step, "sqlite3_step");
  library.Bind(calls.bind_int64, "sqlite3_bind_int64");
  library.Bind(calls.bind_text, "sqlite3_bind_text");
  library.Bind(calls.bind_blob, "sqlite3_bind_blob");
  library.Bind(calls.column_count, "sqlite3_column_count");
  library.Bind(calls.column_int64, "sqlite3_column_int64");
  library.Bind(calls.column_bytes, "sqlite3_column_bytes");
  library.Bind(calls.column_blob, "sqlite3_column_blob");
  return calls;
}

CryptoCalls LoadCrypto() {
  const Library library(TARQUEL_CRYPTO_SONAME, "libcrypto");
  CryptoCalls calls{};
  library.Bind(calls.md_ctx_new, "EVP_MD_CTX_new");
  library.Bind(calls.md_ctx_free, "EVP_MD_CTX_free");
  library.Bind(calls.sha256, "EVP_sha256");
  library.Bind(calls.digest_init_ex, "EVP_DigestInit_ex");
  library.Bind(calls.digest_update, "EVP_DigestUpdate");
  library.Bind(calls.digest_final_ex, "EVP_DigestFinal_ex");
  return calls;
}

// Loads once; a load that throws leaves the flag unset, so a later call tries again.
template <typename Calls, Calls (*Load)()>
const Calls& Loaded() {
  // Each instantiation has its own flag and table, so a failed libcrypto load does not affect
  // SQLite.
  static std::once_flag once;
  static Calls calls{};
  std::call_once(once, [] { calls = Load(); });
  return calls;
}

}  // namespace

void LoadSymbol(const char* soname, const char* what, const char* symbol) {
  const Library library(soname, what);
  // The type is a placeholder that satisfies Bind; the function is looked up but not called.
  void (*function)() = nullptr;
  library.Bind(function, symbol);
}

const SqliteCalls& Sqlite() {
  return Loaded<SqliteCalls, LoadSqlite>();
}

const CryptoCalls& Crypto() {
  return Loaded<CryptoCalls, LoadCrypto>();
}

}  // namespace tarquel::scan
