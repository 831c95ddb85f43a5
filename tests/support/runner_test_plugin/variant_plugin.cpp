/*
 * Builds the plug-in's two entry points, with RUNNER_VARIANT fixing their content at compile time.
 * Variants 1 to 6 pick the verification text, 7 and 8 each leave out one entry point, and 9 and 10
 * change what the instance function returns.
 */
#include "variant_plugin.h"

// Relies on the joining of adjacent string literals, so each argument must be a literal or a macro
// that expands to one.
#define VERIFICATION(pattern, version, debug, key) \
    "pattern=" pattern "\nversion=" version "\ndebug=" debug "\nbuildkey=" key

#if RUNNER_VARIANT == 1
#define DATA VERIFICATION("QT_PLUGIN_VERIFICATION_DATA", "4.7.4", "false", QUILLANE_QT_BUILD_KEY)
#elif RUNNER_VARIANT == 2
#define DATA VERIFICATION("QT_PLUGIN_VERIFICATION_DATA", QUILLANE_QT_VERSION_STR, "false", "Linux x86_64 g++-12 release full-config")
#elif RUNNER_VARIANT == 3
#define DATA VERIFICATION("QT_PLUGIN_VERIFICATION_DATA", QUILLANE_QT_VERSION_STR, "true", QUILLANE_QT_BUILD_KEY)
#elif RUNNER_VARIANT == 4
#define DATA VERIFICATION("QT_PLUGIN_VERIFICATION_DATA", "5.15.8", "false", QUILLANE_QT_BUILD_KEY)
#elif RUNNER_VARIANT == 5
#define DATA VERIFICATION("QT_PLUGIN_VERIFICATION_DATA", "4.8.8", "false", QUILLANE_QT_BUILD_KEY)
#elif RUNNER_VARIANT == 6
#define DATA VERIFICATION("NOT_A_PLUGIN", QUILLANE_QT_VERSION_STR, "false", QUILLANE_QT_BUILD_KEY)
#else
// Also reached when RUNNER_VARIANT is undefined, since #if then reads it as 0.
#define DATA VERIFICATION("QT_PLUGIN_VERIFICATION_DATA", QUILLANE_QT_VERSION_STR, "false", QUILLANE_QT_BUILD_KEY)
#endif

#if RUNNER_VARIANT != 7
extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() { return DATA; }
#endif

#if RUNNER_VARIANT != 8
extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {
#if RUNNER_VARIANT == 9
    // An object that is not the host's plug-in interface.
    static QObject* plain = new QObject;
    return plain;
#elif RUNNER_VARIANT == 10
    return nullptr;
#else
    // Created on the first call; later calls return the same object.
    static VariantPlugin* p = new VariantPlugin;
    return p;
#endif
}
#endif
