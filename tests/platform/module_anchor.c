// SPDX-License-Identifier: Apache-2.0
/* A module of its own for the module-directory tests, which copy it into a folder and load it from
 * there. */
__attribute__((visibility("default"))) int velmora_test_module_anchor(void) {
  return 0;
}
