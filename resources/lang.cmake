# The language tables, embedded so that every program has them without Qt: English and
# each translation (support/Language.cpp lists them).
foreach(_lang en de fr es it pt_BR nl pl ru ja zh_CN)
  snw_embed(snw_resources snw_lang_${_lang} ${CMAKE_CURRENT_SOURCE_DIR}/lang_${_lang}.txt)
endforeach()
