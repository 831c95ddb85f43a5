find_library(EXPAT_LIBRARY expat REQUIRED)
target_link_libraries(bench_xml_reader PRIVATE ${EXPAT_LIBRARY})
