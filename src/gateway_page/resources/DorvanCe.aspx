This file switches the embedded database gateway page on. Its content is not read.
