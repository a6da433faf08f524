# The language tables, embedded so that every program has them without Qt: English and
# each translation (support/Language.cpp lists them).
foreach(_lang en de fr es it pt_BR nl pl ru ja zh_CN)
  snw_embed(snw_resources snw_lang_${_lang} ${CMAKE_CURRENT_SOURCE_DIR}/lang_${_lang}.txt)
endforeach()
# The Welcome and About documents of each translation (wizard/Documents.cpp lists them);
# English ones are in the wizard's form.
foreach(_lang de fr es it pt_BR nl pl ru ja zh_CN)
  snw_embed(snw_resources snw_welcome_${_lang} ${CMAKE_CURRENT_SOURCE_DIR}/welcome_${_lang}.rtf)
  snw_embed(snw_resources snw_about_${_lang} ${CMAKE_CURRENT_SOURCE_DIR}/about_${_lang}.rtf)
endforeach()
