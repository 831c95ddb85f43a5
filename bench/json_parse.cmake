# RapidJSON (Debian rapidjson-dev) is header-only; Qt's JSON classes come
# with Qt5::Core, which the toolkit already links.
find_path(QUILLANE_RAPIDJSON_INCLUDE rapidjson/document.h REQUIRED)
target_include_directories(bench_json_parse PRIVATE ${QUILLANE_RAPIDJSON_INCLUDE})
