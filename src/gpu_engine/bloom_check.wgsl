// Bloom Check Shader
//
// One invocation per query. Query i is the pair (h1, h2) at queries[2i], queries[2i + 1]; its
// probe positions are (h1 + j * h2) mod num_bits for j < num_hashes, summed in wrapping u32
// arithmetic. results[i] is 1 when every probed bit of bloom_bits is set, else 0; the loop stops
// at the first clear bit. Invocations past num_queries write nothing.

struct Params {
    num_bits: u32,
    num_hashes: u32,
    num_queries: u32,
    _pad: u32,
}

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> bloom_bits: array<u32>;
@group(0) @binding(2) var<storage, read> queries: array<u32>;
@group(0) @binding(3) var<storage, read_write> results: array<u32>;

@compute @workgroup_size(256)
fn main(@builtin(global_invocation_id) global_id: vec3<u32>) {
    let idx = global_id.x;
    if (idx >= params.num_queries) {
        return;
    }
    let h1 = queries[2u * idx];
    let h2 = queries[2u * idx + 1u];
    var present = true;
    for (var i = 0u; i < params.num_hashes; i = i + 1u) {
        let pos = (h1 + i * h2) % params.num_bits;
        let word_idx = pos >> 5u;
        let bit_idx = pos & 31u;
        if (((bloom_bits[word_idx] >> bit_idx) & 1u) == 0u) {
            present = false;
            break;
        }
    }
    results[idx] = select(0u, 1u, present);
}
