# The settings file reader, and the capture dialog CMainForm over the dialog layer of src/ui.
velmora_library(capture_dialog_settings
  SOURCES settings_file.cpp
  PRIVATE_DEPS velmora::platform)

velmora_library(capture_dialog
  SOURCES main_form.cpp
  DEPS velmora::frame_interfaces velmora::capture_dialog_settings velmora::capture
       velmora::detection velmora::preview velmora::ui_dialog velmora::video_device
       velmora::resources)
