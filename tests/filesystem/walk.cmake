# The walk test attaches a loop device and mounts FUSE file systems for a moment: the
# machine's drive list and mount table change, which the drive and disk-service tests read.
# It runs alone.
set_tests_properties(test_filesystem_walk PROPERTIES RUN_SERIAL TRUE)
