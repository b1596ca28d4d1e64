// What the allocator does with memory a picture freed: kept for the next picture during a
// build, given back once the build is done.
#pragma once

namespace keldora {

// Memory freed by one picture stays with the allocator for the next one instead of
// going back to the kernel, which would map and clear it again page by page (the
// coefficients of a progressive JPEG, the encoders' streams). Once per process.
void KeepFreedMemoryForPictures();
// Gives back what the allocator holds free: once the build is done, or where a decoder
// has freed much that would otherwise stay resident beside what comes next.
void ReturnFreedMemory();

}  // namespace keldora
