#!/usr/bin/python3
"""The Kubernetes manifests in deploy/ and the Containerfile, checked without a cluster or a
container engine: each YAML document parsed (PyYAML) and held field by field to its kind's
schema as Debian's Kubernetes client carries it (python3-kubernetes: the model classes
generated from the Kubernetes OpenAPI, each field's type in `openapi_types`), with no
unknown field, every required one, and every value of its type; then the facts the service
and the Job rely on.

    manifests_test.py SOURCE_DIR
"""

import copy
import os
import re
import sys
import unittest

import kubernetes.client
import yaml
from kubernetes.client import ApiClient

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
DEPLOY = os.path.join(SOURCE, "deploy")

PRIMITIVES = {"str": str, "int": int, "bool": bool, "float": (int, float)}


def model_of(document):
    """The client's model class of a document's apiVersion and kind (apps/v1 Deployment ->
    V1Deployment, v1 ConfigMap -> V1ConfigMap)."""
    version = document["apiVersion"].split("/")[-1]
    name = version[0].upper() + version[1:] + document["kind"]
    model = getattr(kubernetes.client, name, None)
    if model is None:
        raise AssertionError(f"no schema for {document['apiVersion']} {document['kind']}")
    return name, model


def schema_errors(value, type_name, path):
    """Every way VALUE departs from TYPE_NAME, as 'path: reason' strings."""
    if value is None:
        return []
    if type_name in PRIMITIVES:
        wanted = PRIMITIVES[type_name]
        if isinstance(value, bool) and type_name != "bool" or not isinstance(value, wanted):
            return [f"{path}: {value!r} is not {type_name}"]
        return []
    if type_name == "object":  # IntOrString, quantities, raw JSON
        return []
    if type_name in ("datetime", "date"):
        return [] if isinstance(value, str) else [f"{path}: {value!r} is not a {type_name}"]
    listed = re.fullmatch(r"list\[(.+)\]", type_name)
    if listed:
        if not isinstance(value, list):
            return [f"{path}: not a list"]
        return [e for i, item in enumerate(value) for e in schema_errors(item, listed.group(1), f"{path}[{i}]")]
    mapped = re.fullmatch(r"dict\(str, (.+)\)", type_name)
    if mapped:
        if not isinstance(value, dict):
            return [f"{path}: not a mapping"]
        return [e for k, v in value.items() for e in schema_errors(v, mapped.group(1), f"{path}.{k}")]
    model = getattr(kubernetes.client, type_name)
    if not isinstance(value, dict):
        return [f"{path}: not a {type_name}"]
    fields = {json: attr for attr, json in model.attribute_map.items()}
    errors = []
    for key, item in value.items():
        if key not in fields:
            errors.append(f"{path}.{key}: no such field in {type_name}")
        else:
            errors.extend(schema_errors(item, model.openapi_types[fields[key]], f"{path}.{key}"))
    return errors


def validate(document):
    """Raises AssertionError naming every departure of DOCUMENT from its kind's schema."""
    name, _ = model_of(document)
    errors = schema_errors(document, name, document["kind"])
    if not errors:
        # The models refuse a required field left out when they are built.
        try:
            ApiClient()._ApiClient__deserialize(copy.deepcopy(document), name)
        except ValueError as missing:
            errors.append(f"{document['kind']}: {missing}")
    if errors:
        raise AssertionError("\n".join(errors))


def load(file_name):
    with open(os.path.join(DEPLOY, file_name), encoding="utf-8") as manifest:
        return [doc for doc in yaml.safe_load_all(manifest) if doc is not None]


def desired(doc):
    """A workload's desired state: the Kubernetes API's own field name."""
    return doc["spec"]


def pod_of(doc):
    """The pod template's desired state of a Deployment or a Job."""
    return desired(desired(doc)["template"])


def kind(documents, wanted):
    (found,) = [doc for doc in documents if doc["kind"] == wanted]
    return found


class Schemas(unittest.TestCase):
    def test_every_manifest_matches_its_kinds_schema(self):
        files = sorted(f for f in os.listdir(DEPLOY) if f.endswith(".yaml"))
        self.assertEqual(files, ["tarquel-scan-job.yaml", "tarquel-serve.yaml"])
        for file_name in files:
            for document in load(file_name):
                with self.subTest(file=file_name, kind=document["kind"]):
                    validate(document)

    def test_the_check_refuses_what_a_cluster_would(self):
        deployment = kind(load("tarquel-serve.yaml"), "Deployment")

        def container(doc):
            return pod_of(doc)["containers"][0]

        faults = [
            ("misspelt field", lambda d: container(d).update(livenesProbe=container(d).pop("livenessProbe")),
             "livenesProbe: no such field"),
            ("wrong type", lambda d: desired(d).update(replicas="two"), "is not int"),
            ("quantity not a string", lambda d: container(d)["resources"]["limits"].update(cpu=2), "is not str"),
            ("required field missing", lambda d: container(d).pop("name"), "Invalid value for `name`"),
        ]
        for what, spoil, reason in faults:
            with self.subTest(fault=what):
                broken = copy.deepcopy(deployment)
                spoil(broken)
                with self.assertRaisesRegex(AssertionError, reason):
                    validate(broken)


class WhatTheServiceAndTheJobNeed(unittest.TestCase):
    def test_the_deployment_probes_limits_and_configures_the_service(self):
        documents = load("tarquel-serve.yaml")
        pod = pod_of(kind(documents, "Deployment"))
        (serve,) = pod["containers"]
        ports = {port["name"]: port["containerPort"] for port in serve["ports"]}
        for probe, path in (("livenessProbe", "/livez"), ("readinessProbe", "/readyz")):
            self.assertEqual(serve[probe]["httpGet"]["path"], path)
            self.assertIn(serve[probe]["httpGet"]["port"], ports)
        for bound in ("requests", "limits"):
            self.assertEqual(set(serve["resources"][bound]), {"cpu", "memory"})
        # The ConfigMap is the file the service is told to read, and it listens where the
        # probes knock.
        mounts = {mount["name"]: mount["mountPath"] for mount in serve["volumeMounts"]}
        volumes = {volume["name"]: volume for volume in pod["volumes"]}
        config_map = kind(documents, "ConfigMap")
        (volume,) = [n for n, v in volumes.items() if v.get("configMap", {}).get("name") == config_map["metadata"]["name"]]
        (file_name,) = config_map["data"]
        self.assertEqual(serve["args"], ["--config", f"{mounts[volume]}/{file_name}"])
        self.assertEqual(mounts[volume], "/etc/tarquel")
        server = yaml.safe_load(config_map["data"][file_name])["server"]
        self.assertEqual(server["listen"], f"0.0.0.0:{ports['http']}")
        # The API key file it names is the Secret's, mounted read-only.
        (key_volume,) = [n for n, v in volumes.items() if "secret" in v]
        self.assertEqual(server["api_key_file"], f"{mounts[key_volume]}/api-key")
        self.assertTrue(all(m.get("readOnly") for m in serve["volumeMounts"] if m["name"] == key_volume))
        self.assertEqual(mounts["state"], "/var/lib/tarquel")
        # A graceful stop has the drain's time.
        self.assertGreater(pod["terminationGracePeriodSeconds"], 30)

    def test_the_job_is_the_indexed_job_of_the_cluster_guide(self):
        (job,) = load("tarquel-scan-job.yaml")
        indexed = desired(job)
        self.assertEqual(indexed["completionMode"], "Indexed")
        (scan,) = pod_of(job)["containers"]
        environment = {item["name"]: item["value"] for item in scan["env"]}
        self.assertEqual(int(environment["TARQUEL_SHARD_COUNT"]), indexed["completions"])
        self.assertIn("--shard auto", scan["args"][0])
        with open(os.path.join(SOURCE, "docs", "CLUSTER.md"), encoding="utf-8") as guide:
            shown = re.search(r"```yaml\n(apiVersion: batch/v1\n.*?)```", guide.read(), re.S).group(1)
        self.assertEqual(yaml.safe_load(shown), job)

    def test_the_image_runs_as_the_user_the_manifests_name(self):
        with open(os.path.join(SOURCE, "Containerfile"), encoding="utf-8") as recipe:
            lines = recipe.read().replace("\\\n", " ").splitlines()
        instructions = {}
        for line in lines:
            if line.strip() and not line.startswith("#"):
                word, _, rest = line.partition(" ")
                instructions.setdefault(word, []).append(rest.strip())
        self.assertEqual(instructions["FROM"], ["debian:12-slim"])
        self.assertEqual(instructions["COPY"], ["build/deb/tarquel_*.deb /tmp/"])
        self.assertIn("apt-get install", instructions["RUN"][1])
        self.assertIn("/tmp/tarquel_*.deb", instructions["RUN"][1])
        self.assertEqual(yaml.safe_load(instructions["VOLUME"][0]), ["/etc/tarquel", "/var/lib/tarquel"])
        self.assertEqual(yaml.safe_load(instructions["ENTRYPOINT"][0]), ["tarquel-serve"])
        uid, gid = (int(part) for part in instructions["USER"][0].split(":"))
        self.assertNotEqual(uid, 0)
        self.assertIn(f"--uid {uid} ", instructions["RUN"][0])
        for file_name in ("tarquel-serve.yaml", "tarquel-scan-job.yaml"):
            for document in load(file_name):
                if document["kind"] in ("Deployment", "Job"):
                    context = pod_of(document)["securityContext"]
                    self.assertEqual((context["runAsUser"], context["runAsGroup"]), (uid, gid))
                    self.assertTrue(context["runAsNonRoot"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
