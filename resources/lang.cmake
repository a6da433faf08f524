# The built-in English language table, embedded so that every program has it without Qt.
snw_embed(snw_resources snw_lang_en ${CMAKE_CURRENT_SOURCE_DIR}/lang_en.txt)
