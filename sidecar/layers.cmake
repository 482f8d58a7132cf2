# The server's layers, lowest first, each with the files it holds: a folder ("store/") or the
# stem of a module ("http/api_message"). A file belongs to the layer of its longest matching
# entry, and may include headers of its own layer and of those below it only. The CMake targets
# are named after the layers and link in the same order; scripts/check-layers.cmake holds the
# sources to it.
set(kestrune_sidecar_layers store api accounts git events agents runs pipeline http services routes server)
# Plain text and JSON values, finding programs, the records and their storage.
set(kestrune_sidecar_layer_store text/ system/ store/ reflect/)
# The server's own request and answer types and their readers, which services answer in.
set(kestrune_sidecar_layer_api http/api_message http/url http/request_body http/image_form)
# Outside accounts: signing in, GitHub, and the origins the server may talk to.
set(kestrune_sidecar_layer_accounts accounts/)
# The git runner and its safety rules.
set(kestrune_sidecar_layer_git git/)
# The live events and where they are sent.
set(kestrune_sidecar_layer_events events/)
# The agents behind one adapter interface, their detection, and the sessions their CLIs keep.
set(kestrune_sidecar_layer_agents agents/ sessions/)
# Agent runs: the runner, remote hosts it runs on, and what it checks of a run's actions.
set(kestrune_sidecar_layer_runs runs/ remote/ security/)
# Goals from spec to landed branch, and the review of a task's change.
set(kestrune_sidecar_layer_pipeline pipeline/ review/)
# The HTTP and WebSocket server.
set(kestrune_sidecar_layer_http http/)
# What the routes call besides the pipeline: project files, chat, missions, the ledger, preview
# servers and the browser's access.
set(kestrune_sidecar_layer_services files/ chat/ ledger/ missions/ preview/ browser/)
# The route tables.
set(kestrune_sidecar_layer_routes routes/)
# Start-up: the command line and the server that wires the layers together.
set(kestrune_sidecar_layer_server command_line server main)
