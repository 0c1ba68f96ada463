// The program's own entry points of libpq, which load the library at their first call. With
// what it needs (TLS, Kerberos, LDAP), libpq maps some 4 MiB into every process that starts with
// it, and most machines never join a central log; the program links with --as-needed, so that
// with these in place libpq is not among the libraries it starts with. Every other program and
// test links libpq itself.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

struct Library
{
    void* handle = nullptr;
    std::string problem; // why it could not be loaded, as the server's messages read
};

const Library& library()
{
    static const Library loaded = [] {
        Library l;
        l.handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            const char* why = ::dlerror();
            l.problem = std::string("the PostgreSQL client library (libpq.so.5) could not be loaded: ")
                + (why ? why : "not found") + "\n";
        }
        return l;
    }();
    return loaded;
}

template<typename Function>
Function resolved(const char* name)
{
    const Library& l = library();
    return l.handle ? reinterpret_cast<Function>(::dlsym(l.handle, name)) : nullptr;
}

char* problemText()
{
    return const_cast<char*>(library().problem.c_str());
}

char* emptyText()
{
    static char empty[1] = {0};
    return empty;
}

} // namespace

// Each forwards to the library's own; without the library, each answers as libpq does for a
// connection that failed, with the reason as its error message.
#define TALLICOR_LAZY(result, name, params, args, fallback)                                                            \
    result name params                                                                                                  \
    {                                                                                                                   \
        static const auto real = resolved<decltype(&name)>(#name);                                                     \
        if (!real)                                                                                                      \
            return fallback;                                                                                            \
        return real args;                                                                                               \
    }

TALLICOR_LAZY(PGconn*, PQconnectdb, (const char* conninfo), (conninfo), nullptr)
TALLICOR_LAZY(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
TALLICOR_LAZY(char*, PQerrorMessage, (const PGconn* conn), (conn), problemText())
TALLICOR_LAZY(char*, PQuser, (const PGconn* conn), (conn), nullptr)
TALLICOR_LAZY(int, PQsocket, (const PGconn* conn), (conn), -1)
TALLICOR_LAZY(int, PQsetClientEncoding, (PGconn * conn, const char* encoding), (conn, encoding), -1)
TALLICOR_LAZY(int, PQsendQueryParams,
              (PGconn * conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
               const int* paramLengths, const int* paramFormats, int resultFormat),
              (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), 0)
TALLICOR_LAZY(int, PQsendQuery, (PGconn * conn, const char* command), (conn, command), 0)
TALLICOR_LAZY(int, PQgetCopyData, (PGconn * conn, char** buffer, int async), (conn, buffer, async), -2)
TALLICOR_LAZY(int, PQsetSingleRowMode, (PGconn * conn), (conn), 0)
TALLICOR_LAZY(int, PQflush, (PGconn * conn), (conn), -1)
TALLICOR_LAZY(int, PQconsumeInput, (PGconn * conn), (conn), 0)
TALLICOR_LAZY(int, PQisBusy, (PGconn * conn), (conn), 0)
TALLICOR_LAZY(PGresult*, PQgetResult, (PGconn * conn), (conn), nullptr)
TALLICOR_LAZY(ExecStatusType, PQresultStatus, (const PGresult* res), (res), PGRES_FATAL_ERROR)
TALLICOR_LAZY(char*, PQresultErrorMessage, (const PGresult* res), (res), problemText())
TALLICOR_LAZY(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode), nullptr)
TALLICOR_LAZY(int, PQntuples, (const PGresult* res), (res), 0)
TALLICOR_LAZY(int, PQnfields, (const PGresult* res), (res), 0)
TALLICOR_LAZY(char*, PQgetvalue, (const PGresult* res, int row, int field), (res, row, field), emptyText())
TALLICOR_LAZY(int, PQgetlength, (const PGresult* res, int row, int field), (res, row, field), 0)
TALLICOR_LAZY(int, PQgetisnull, (const PGresult* res, int row, int field), (res, row, field), 1)

PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg)
{
    static const auto real = resolved<decltype(&PQconninfoParse)>("PQconninfoParse");
    if (real)
        return real(conninfo, errmsg);
    // Freed by PQfreemem, as libpq's own message is.
    if (errmsg)
        *errmsg = ::strdup(library().problem.c_str());
    return nullptr;
}

#define TALLICOR_LAZY_VOID(name, type, fallback)                                                                       \
    void name(type argument)                                                                                            \
    {                                                                                                                   \
        static const auto real = resolved<decltype(&name)>(#name);                                                     \
        if (real)                                                                                                       \
            real(argument);                                                                                             \
        else                                                                                                            \
            fallback;                                                                                                   \
    }

TALLICOR_LAZY_VOID(PQfinish, PGconn*, (void)argument)
TALLICOR_LAZY_VOID(PQclear, PGresult*, (void)argument)
TALLICOR_LAZY_VOID(PQconninfoFree, PQconninfoOption*, (void)argument)
TALLICOR_LAZY_VOID(PQfreemem, void*, std::free(argument))
