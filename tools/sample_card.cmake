# The sample card: photos drawn and encoded by make_photos, put on a FAT image by
# make_sample_card.sh (mkfs.vfat and mtools), some deleted, the card formatted again.
# Output: sample/sample_card.img, with the originals and card.list in sample/originals/.
find_package(JPEG REQUIRED)
add_executable(snw_make_photos ${CMAKE_CURRENT_LIST_DIR}/make_photos.cpp)
target_link_libraries(snw_make_photos PRIVATE JPEG::JPEG)

set(_sample_dir ${PROJECT_BINARY_DIR}/sample)
add_custom_command(
  OUTPUT ${_sample_dir}/sample_card.img ${_sample_dir}/originals/card.list
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_sample_dir}/originals
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_sample_dir}/originals
  COMMAND snw_make_photos ${_sample_dir}/originals
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_sample_card.sh ${_sample_dir}/originals ${_sample_dir}/sample_card.img
  DEPENDS snw_make_photos ${CMAKE_CURRENT_LIST_DIR}/make_sample_card.sh
  COMMENT "Building the sample card image"
  VERBATIM)
add_custom_target(sample_card ALL DEPENDS ${_sample_dir}/sample_card.img)
