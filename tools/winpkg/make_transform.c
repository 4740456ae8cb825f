// make_transform: writes a Windows Installer transform (.mst) that sets properties of a package.
//
// usage: make_transform BASE.msi OUT.mst NAME=VALUE...
//
// The transform changes only the Property table: a property the package has gets its new value, a
// property it lacks is added. Its summary information names the package it was made from and asks
// the installer for no validation, as a transform handed out for any build of a product does.
// Status 0: written; 1: failed; 2: unusable arguments.
//
// Windows makes transforms with MsiDatabaseGenerateTransform, which Wine does not have; libmsi
// cannot write one (and the version in Debian 12 misreads the table names of a transform it
// applies, so it cannot check one either: the whole runs under Wine do). So the storage is written
// here with libgsf, in the layout the installer reads: a string pool of its own, and for the
// Property table one record per property, each led by a mask saying which columns it carries.

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <libmsi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kWritten = 0, kFailed = 1, kUnusable = 2 };

// {000C1082-0000-0000-C000-000000000046} as stored: the class that marks a storage as a transform.
static const guint8 kTransformClass[16] = {0x82, 0x10, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Row masks. A record whose mask has the low bit set carries its first (mask >> 8) columns: a new
// row. Otherwise each set bit names a column it carries beside the key: a change of that row.
enum { kNewPropertyRow = (2 << 8) | 1, kChangedValue = 1 << 1 };

// The installer's summary information for a transform: PID_CHARCOUNT holds the validation flags
// (low word) and the error conditions to ignore (high word); none of either.
enum { kNoValidation = 0, kTransformSummaryUpdates = 20 };

typedef struct {
    char* name;
    char* value;
    gboolean existing;  // the package already has the property
} Override;

typedef struct {
    GPtrArray* texts;  // encoded in the package's code page; id = index + 1
    GArray* references;
} StringPool;

static void Fail(const char* what, GError* error) {
    fprintf(stderr, "make_transform: %s%s%s\n", what, error ? ": " : "",
            error ? error->message : "");
    if (error) g_error_free(error);
}

// Property names are identifiers of the installer: a letter or underscore, then letters, digits,
// underscores and periods, at most 72 in all.
static gboolean IsPropertyName(const char* name) {
    const size_t length = strlen(name);
    if (length == 0 || length > 72) return FALSE;
    if (!g_ascii_isalpha(name[0]) && name[0] != '_') return FALSE;
    for (size_t i = 1; i < length; ++i)
        if (!g_ascii_isalnum(name[i]) && name[i] != '_' && name[i] != '.') return FALSE;
    return TRUE;
}

// A table's stream name: the installer packs two name characters into one UTF-16 unit and marks
// tables with a leading U+4840, so names fit the 31 units a storage allows.
static int NameDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    if (c == '.') return 62;
    if (c == '_') return 63;
    return -1;
}

static char* TableStreamName(const char* table) {
    gunichar2 units[32];
    glong count = 0;
    units[count++] = 0x4840;
    for (const char* p = table; *p && count < 31;) {
        const int first = NameDigit(*p++);
        const int second = *p ? NameDigit(*p) : -1;
        if (second >= 0) {
            ++p;
            units[count++] = (gunichar2)(0x3800 + first + (second << 6));
        } else {
            units[count++] = (gunichar2)(0x4800 + first);
        }
    }
    return g_utf16_to_utf8(units, count, NULL, NULL, NULL);
}

static guint AddString(StringPool* pool, const char* text) {
    for (guint i = 0; i < pool->texts->len; ++i) {
        if (strcmp(g_ptr_array_index(pool->texts, i), text) == 0) {
            ++g_array_index(pool->references, guint16, i);
            return i + 1;
        }
    }
    g_ptr_array_add(pool->texts, g_strdup(text));
    const guint16 one = 1;
    g_array_append_val(pool->references, one);
    return pool->texts->len;
}

static void PutUint16(GByteArray* bytes, guint value) {
    const guint8 pair[2] = {(guint8)(value & 0xff), (guint8)((value >> 8) & 0xff)};
    g_byte_array_append(bytes, pair, 2);
}

static gboolean WriteStream(GsfOutfile* storage, const char* name, const GByteArray* bytes) {
    GsfOutput* stream = gsf_outfile_new_child(storage, name, FALSE);
    if (!stream) return FALSE;
    const gboolean written = gsf_output_write(stream, bytes->len, bytes->data);
    const gboolean closed = gsf_output_close(stream);
    g_object_unref(stream);
    return written && closed;
}

// The package's code page, from the export of its _ForceCodepage table:
// "\r\n\r\nCP\t_ForceCodepage".
static gboolean ReadCodepage(LibmsiDatabase* database, guint* codepage) {
    char path[] = "/tmp/make_transform.XXXXXX";
    const int fd = g_mkstemp(path);
    if (fd < 0) return FALSE;
    g_unlink(path);
    GError* error = NULL;
    gboolean exported = libmsi_database_export(database, "_ForceCodepage", fd, &error);
    char text[128] = {0};
    if (exported) {
        lseek(fd, 0, SEEK_SET);
        exported = read(fd, text, sizeof text - 1) > 0;
    }
    close(fd);
    if (error) g_error_free(error);
    if (!exported) return FALSE;
    const char* number = text + strspn(text, "\r\n");
    char* end = NULL;
    const unsigned long value = strtoul(number, &end, 10);
    if (end == number || *end != '\t' || value > 0xffff) return FALSE;
    *codepage = (guint)value;
    return TRUE;
}

// The value of one property of the package, or NULL.
static char* PackageProperty(LibmsiDatabase* database, const char* name) {
    LibmsiQuery* query =
        libmsi_query_new(database, "SELECT `Value` FROM `Property` WHERE `Property` = ?", NULL);
    if (!query) return NULL;
    LibmsiRecord* key = libmsi_record_new(1);
    libmsi_record_set_string(key, 1, name);
    char* value = NULL;
    if (libmsi_query_execute(query, key, NULL)) {
        LibmsiRecord* row = libmsi_query_fetch(query, NULL);
        if (row) {
            value = libmsi_record_get_string(row, 1);
            g_object_unref(row);
        }
    }
    libmsi_query_close(query, NULL);
    g_object_unref(key);
    g_object_unref(query);
    return value;
}

// Text in the package's code page: the installer reads the pool's bytes in it. Code page 0 is
// neutral, so it takes only ASCII.
static char* Encode(const char* text, guint codepage) {
    if (!g_utf8_validate(text, -1, NULL)) return NULL;
    if (codepage == 0) {
        for (const char* p = text; *p; ++p)
            if ((unsigned char)*p >= 0x80) return NULL;
        return g_strdup(text);
    }
    if (codepage == 65001) return g_strdup(text);
    char charset[16];
    snprintf(charset, sizeof charset, "CP%u", codepage);
    return g_convert(text, -1, charset, "UTF-8", NULL, NULL, NULL);
}

static gboolean BuildStreams(const Override* overrides, int count, guint codepage,
                             GByteArray* poolBytes, GByteArray* dataBytes, GByteArray* rows) {
    StringPool pool = {g_ptr_array_new_with_free_func(g_free), g_array_new(FALSE, FALSE, 2)};
    gboolean usable = TRUE;
    for (int i = 0; i < count && usable; ++i) {
        char* name = Encode(overrides[i].name, codepage);
        char* value = Encode(overrides[i].value, codepage);
        usable = name && value && strlen(value) < 0x10000;
        if (!usable) {
            fprintf(stderr, "make_transform: the value of %s cannot be written in code page %u\n",
                    overrides[i].name, codepage);
        } else {
            PutUint16(rows, overrides[i].existing ? kChangedValue : kNewPropertyRow);
            PutUint16(rows, AddString(&pool, name));
            PutUint16(rows, AddString(&pool, value));
        }
        g_free(name);
        g_free(value);
    }
    // Two-byte references, so the pool's header keeps the flag for long references clear.
    usable = usable && pool.texts->len < 0xffff;
    if (usable) {
        PutUint16(poolBytes, codepage & 0xffff);
        PutUint16(poolBytes, 0);
        for (guint i = 0; i < pool.texts->len; ++i) {
            const char* text = g_ptr_array_index(pool.texts, i);
            PutUint16(poolBytes, (guint)strlen(text));
            PutUint16(poolBytes, g_array_index(pool.references, guint16, i));
            g_byte_array_append(dataBytes, (const guint8*)text, (guint)strlen(text));
        }
    }
    g_ptr_array_free(pool.texts, TRUE);
    g_array_free(pool.references, TRUE);
    return usable;
}

// The summary information stream, as libmsi writes it: into a scratch database, read back.
static GByteArray* SummaryStream(LibmsiDatabase* base, guint codepage) {
    char* productCode = PackageProperty(base, "ProductCode");
    char* productVersion = PackageProperty(base, "ProductVersion");
    char* upgradeCode = PackageProperty(base, "UpgradeCode");
    LibmsiSummaryInfo* baseSummary = libmsi_summary_info_new(base, 0, NULL);
    GByteArray* bytes = NULL;
    char folder[] = "/tmp/make_transform.XXXXXX";
    if (productCode && productVersion && baseSummary && g_mkdtemp(folder)) {
        char* scratch = g_build_filename(folder, "summary.msi", NULL);
        GError* error = NULL;
        const char* platform =
            libmsi_summary_info_get_string(baseSummary, LIBMSI_PROPERTY_TEMPLATE, NULL);
        const gint schema = libmsi_summary_info_get_int(baseSummary, LIBMSI_PROPERTY_VERSION, NULL);
        // "{base code}base version;{new code}new version;{upgrade code}": the product stays the
        // same.
        char* revision = g_strdup_printf("%s%s;%s%s;%s", productCode, productVersion, productCode,
                                         productVersion, upgradeCode ? upgradeCode : "");
        LibmsiDatabase* database =
            libmsi_database_new(scratch, LIBMSI_DB_FLAGS_CREATE, NULL, &error);
        LibmsiSummaryInfo* summary =
            database ? libmsi_summary_info_new(NULL, kTransformSummaryUpdates, &error) : NULL;
        gboolean saved =
            summary &&
            libmsi_summary_info_set_int(summary, LIBMSI_PROPERTY_CODEPAGE, (gint)codepage,
                                        &error) &&
            libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_TITLE, "Transform", &error) &&
            libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_TEMPLATE,
                                           platform ? platform : ";1033", &error) &&
            libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_LASTAUTHOR,
                                           platform ? platform : ";1033", &error) &&
            libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_UUID, revision, &error) &&
            libmsi_summary_info_set_int(summary, LIBMSI_PROPERTY_VERSION, schema > 0 ? schema : 200,
                                        &error) &&
            libmsi_summary_info_set_int(summary, LIBMSI_PROPERTY_RESTRICT, kNoValidation, &error) &&
            libmsi_summary_info_save(summary, database, &error) &&
            libmsi_database_commit(database, &error);
        if (!saved) Fail("cannot make the summary information", error), error = NULL;
        if (summary) g_object_unref(summary);
        if (database) g_object_unref(database);
        GsfInput* input = saved ? gsf_input_stdio_new(scratch, NULL) : NULL;
        GsfInfile* storage = input ? gsf_infile_msole_new(input, NULL) : NULL;
        GsfInput* stream =
            storage ? gsf_infile_child_by_name(storage, "\005SummaryInformation") : NULL;
        if (stream) {
            const gsf_off_t size = gsf_input_size(stream);
            const guint8* data = size > 0 ? gsf_input_read(stream, (size_t)size, NULL) : NULL;
            if (data) bytes = g_byte_array_append(g_byte_array_new(), data, (guint)size);
            g_object_unref(stream);
        }
        if (storage) g_object_unref(storage);
        if (input) g_object_unref(input);
        g_unlink(scratch);
        g_rmdir(folder);
        g_free(scratch);
        g_free(revision);
    }
    if (baseSummary) g_object_unref(baseSummary);
    g_free(productCode);
    g_free(productVersion);
    g_free(upgradeCode);
    return bytes;
}

static gboolean WriteTransform(const char* path, const GByteArray* pool, const GByteArray* data,
                               const GByteArray* rows, const GByteArray* summary) {
    GError* error = NULL;
    GsfOutput* file = gsf_output_stdio_new(path, &error);
    if (!file) {
        Fail("cannot write the transform", error);
        return FALSE;
    }
    GsfOutfile* storage = gsf_outfile_msole_new(file);
    g_object_unref(file);
    char* poolName = TableStreamName("_StringPool");
    char* dataName = TableStreamName("_StringData");
    char* propertyName = TableStreamName("Property");
    const gboolean written =
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(storage), kTransformClass) &&
        WriteStream(storage, "\005SummaryInformation", summary) &&
        WriteStream(storage, poolName, pool) && WriteStream(storage, dataName, data) &&
        WriteStream(storage, propertyName, rows);
    const gboolean closed = gsf_output_close(GSF_OUTPUT(storage));
    g_object_unref(storage);
    g_free(poolName);
    g_free(dataName);
    g_free(propertyName);
    if (!(written && closed)) fprintf(stderr, "make_transform: cannot write %s\n", path);
    return written && closed;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: make_transform BASE.msi OUT.mst NAME=VALUE...\n");
        return kUnusable;
    }
    gsf_init();
    const int count = argc - 3;
    Override* overrides = g_new0(Override, count);
    int status = kWritten;
    for (int i = 0; i < count && status == kWritten; ++i) {
        const char* equals = strchr(argv[i + 3], '=');
        overrides[i].name = equals ? g_strndup(argv[i + 3], (gsize)(equals - argv[i + 3])) : NULL;
        overrides[i].value = equals ? g_strdup(equals + 1) : NULL;
        // The Property table's values may not be null: a property is changed, never emptied.
        if (!equals || !IsPropertyName(overrides[i].name) || !*overrides[i].value) {
            fprintf(stderr, "make_transform: not NAME=VALUE with a property name and a value: %s\n",
                    argv[i + 3]);
            status = kUnusable;
        }
        for (int j = 0; j < i && status == kWritten; ++j)
            if (strcmp(overrides[j].name, overrides[i].name) == 0) {
                fprintf(stderr, "make_transform: %s is given twice\n", overrides[i].name);
                status = kUnusable;
            }
    }
    GError* error = NULL;
    LibmsiDatabase* base =
        status == kWritten ? libmsi_database_new(argv[1], LIBMSI_DB_FLAGS_READONLY, NULL, &error)
                           : NULL;
    guint codepage = 0;
    if (status == kWritten && !base) {
        Fail("cannot read the package", error);
        status = kFailed;
    } else if (status == kWritten && !ReadCodepage(base, &codepage)) {
        fprintf(stderr, "make_transform: the package has no code page\n");
        status = kFailed;
    }
    for (int i = 0; i < count && status == kWritten; ++i) {
        char* value = PackageProperty(base, overrides[i].name);
        overrides[i].existing = value != NULL;
        g_free(value);
    }
    GByteArray* pool = g_byte_array_new();
    GByteArray* data = g_byte_array_new();
    GByteArray* rows = g_byte_array_new();
    GByteArray* summary = status == kWritten ? SummaryStream(base, codepage) : NULL;
    if (status == kWritten && !summary) {
        fprintf(stderr, "make_transform: the package has no product code or version\n");
        status = kFailed;
    }
    if (status == kWritten && !(BuildStreams(overrides, count, codepage, pool, data, rows) &&
                                WriteTransform(argv[2], pool, data, rows, summary))) {
        g_unlink(argv[2]);
        status = kFailed;
    }
    if (base) g_object_unref(base);
    g_byte_array_free(pool, TRUE);
    g_byte_array_free(data, TRUE);
    g_byte_array_free(rows, TRUE);
    if (summary) g_byte_array_free(summary, TRUE);
    for (int i = 0; i < count; ++i) {
        g_free(overrides[i].name);
        g_free(overrides[i].value);
    }
    g_free(overrides);
    gsf_shutdown();
    return status;
}
