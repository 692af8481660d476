# The settings file reader, and the capture dialog CMainForm over the dialog layer of src/ui.
velmora_library(capture_dialog_settings
  SOURCES settings_file.cpp
  PRIVATE_DEPS velmora::platform)
